#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

// Prints the usual table and keeps each benchmark's CPU time per audio frame, so that ratios
// can be printed from the very same run.
class Recorder : public benchmark::ConsoleReporter
{
public:
    // Frames processed per benchmark iteration, by benchmark name.
    void setFrames(const std::string& name, double frames) { framesPerIteration[name] = frames; }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            const auto found = framesPerIteration.find(run.run_name.function_name);
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 &&
                found != framesPerIteration.end())
                perFrame[found->first] =
                    run.cpu_accumulated_time / static_cast<double>(run.iterations) / found->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    bool has(const std::string& name) const { return perFrame.count(name) != 0; }
    // Seconds of CPU time per frame; 0 when the benchmark did not run.
    double secondsPerFrame(const std::string& name) const
    {
        const auto found = perFrame.find(name);
        return found == perFrame.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> framesPerIteration;
    std::map<std::string, double> perFrame;
};
