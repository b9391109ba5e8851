#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

// Prints the usual table and keeps each benchmark's CPU time per audio frame, so that ratios
// can be printed from the very same run.
class Recorder : public benchmark::ConsoleReporter
{
public:
    // Frames processed per benchmark iteration, by benchmark name.
    void setFrames(const std::string& name, double frames) { framesPerIteration[name] = frames; }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions, the fastest of them (see fastest()); otherwise the one run.
        for (const auto& run : runs)
        {
            const auto found = framesPerIteration.find(run.run_name.function_name);
            if (found == framesPerIteration.end() || run.iterations <= 0)
                continue;
            const bool best = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (best || (run.run_type == Run::RT_Iteration && bests.count(found->first) == 0))
                perFrame[found->first] = run.GetAdjustedCPUTime() /
                                         benchmark::GetTimeUnitMultiplier(run.time_unit) /
                                         found->second;
            if (best)
                bests.insert(found->first);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds of CPU time per frame; 0 when the benchmark did not run.
    double secondsPerFrame(const std::string& name) const
    {
        const auto found = perFrame.find(name);
        return found == perFrame.end() ? 0.0 : found->second;
    }

    // Adds the fastest repetition to a benchmark's aggregates. On a shared machine other work
    // only ever adds time to a run, so the fastest is the steadiest estimate of the code's own
    // cost, and ratios of two of them hold from run to run.
    static benchmark::internal::Benchmark* fastest(benchmark::internal::Benchmark* b)
    {
        return b->ComputeStatistics(
            "min", [](const std::vector<double>& v)
            { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); });
    }

private:
    std::map<std::string, double> framesPerIteration;
    std::map<std::string, double> perFrame;
    std::set<std::string> bests;
};
