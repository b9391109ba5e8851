#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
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
        // With repetitions, the median of them; otherwise the one run.
        for (const auto& run : runs)
        {
            const auto found = framesPerIteration.find(run.run_name.function_name);
            if (found == framesPerIteration.end() || run.iterations <= 0)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && medians.count(found->first) == 0))
                perFrame[found->first] = run.GetAdjustedCPUTime() /
                                         benchmark::GetTimeUnitMultiplier(run.time_unit) /
                                         found->second;
            if (median)
                medians.insert(found->first);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds of CPU time per frame; 0 when the benchmark did not run.
    double secondsPerFrame(const std::string& name) const
    {
        const auto found = perFrame.find(name);
        return found == perFrame.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> framesPerIteration;
    std::map<std::string, double> perFrame;
    std::set<std::string> medians;
};
