// The processor as a host drives it: per-block overhead and how many instances fit on one core.
#include "core/DenormalGuard.h"
#include "PluginProcessor.h"
#include "Recorder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>

#include <juce_events/juce_events.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSizes[] = {16, 64, 512};
constexpr int instanceBlock = 64; // block size of the instances-per-core figure

struct Preset
{
    const char* name;
    int shape;
    float filter;
    float cutoff;
};

// The cheapest and the most expensive settings in the engine's own table.
constexpr Preset presets[] = {{"cheapest (GATE, filter off)", 3, 0.0f, 20000.0f},
                              {"dearest (SINE, filter moving)", 1, 1.0f, 2000.0f}};

void setParameter(QuarnProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Many hosts run their audio threads with denormals flushed already; the processor's own
// guard then has nothing to switch.
struct HostThread
{
    const char* name;
    bool flushes;
};
constexpr HostThread hostThreads[] = {{"thread keeps denormals", false},
                                      {"thread flushes denormals", true}};

class ThreadFlushing
{
public:
    using Guard = quarn::DenormalGuard;
    explicit ThreadFlushing(bool flush) : saved(Guard::read())
    {
        Guard::write(flush ? saved | Guard::flushBits : saved & ~Guard::flushBits);
    }
    ~ThreadFlushing() { Guard::write(saved); }

private:
    const Guard::Bits saved;
};

std::string benchName(const Preset& preset, int blockSize, const HostThread& thread)
{
    return std::string("processBlock/") + preset.name + "/" + thread.name + "/" +
           std::to_string(blockSize);
}

void runProcessor(benchmark::State& state, const Preset& preset, int blockSize,
                  const HostThread& thread)
{
    const ThreadFlushing flushing(thread.flushes);
    QuarnProcessor p;
    p.prepareToPlay(sampleRate, blockSize > 0 ? blockSize : 512);
    setParameter(p, "shape", static_cast<float>(preset.shape));
    setParameter(p, "filter", preset.filter);
    setParameter(p, "cutoff", preset.cutoff);
    setParameter(p, "pan", 0.5f);

    juce::AudioBuffer<float> buffer(2, blockSize);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample(c, i, signal(rng));
    juce::MidiBuffer midi;
    // One second first, so the smoothing has settled as it has in a running session.
    for (int i = 0; blockSize > 0 && i < static_cast<int>(sampleRate) / blockSize; ++i)
        p.processBlock(buffer, midi);
    for (auto _ : state)
    {
        p.processBlock(buffer, midi);
        benchmark::ClobberMemory();
    }
}
// The part of a block that no block size spreads: flushing denormals for the call and
// publishing the snapshot with sequentially consistent stores. "As written" is the framework's
// guard and all three stores every block; "as built" is the processor's own way, its guard and
// the phase store, the tempo and the lock being unchanged.
enum class Floor
{
    asWritten,
    asBuilt
};

void runFloor(benchmark::State& state, Floor floor, const HostThread& thread)
{
    const ThreadFlushing flushing(thread.flushes);
    std::atomic<float> phase{0.0f};
    std::atomic<float> bpm{120.0f};
    std::atomic<bool> locked{false};
    float next = 0.0f;
    for (auto _ : state)
    {
        next = next < 0.5f ? next + 1.0f / 4096.0f : 0.0f;
        benchmark::DoNotOptimize(next);
        if (floor == Floor::asWritten)
        {
            const juce::ScopedNoDenormals guard;
            phase.store(next);
            bpm.store(120.0f);
            locked.store(false);
        }
        else
        {
            const quarn::DenormalGuard guard;
            phase.store(next);
            if (bpm.load(std::memory_order_relaxed) != 120.0f)
                bpm.store(120.0f);
            if (locked.load(std::memory_order_relaxed))
                locked.store(false);
        }
    }
}

std::string floorName(Floor floor, const HostThread& thread)
{
    return std::string("per-block floor/") +
           (floor == Floor::asWritten ? "as written" : "as built") + "/" + thread.name;
}
} // namespace

int main(int argc, char** argv)
{
    // Parameter trees need the framework's message machinery.
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    for (const auto& thread : hostThreads)
    {
        for (const auto& preset : presets)
            for (int blockSize : blockSizes)
            {
                const auto name = benchName(preset, blockSize, thread);
                Recorder::fastest(benchmark::RegisterBenchmark(
                    name.c_str(), [&preset, blockSize, &thread](benchmark::State& s)
                    { runProcessor(s, preset, blockSize, thread); }));
                recorder.setFrames(name, blockSize);
            }
        // A block of no samples: what processBlock costs around the engine (denormal guard,
        // parameter loads, host query, snapshot), once per block whatever its size.
        const auto emptyName = benchName(presets[0], 0, thread);
        Recorder::fastest(
            benchmark::RegisterBenchmark(emptyName.c_str(), [&thread](benchmark::State& s)
                                         { runProcessor(s, presets[0], 0, thread); }));
        recorder.setFrames(emptyName, 1);
        for (const auto floor : {Floor::asWritten, Floor::asBuilt})
        {
            const auto name = floorName(floor, thread);
            Recorder::fastest(benchmark::RegisterBenchmark(name.c_str(),
                                                           [floor, &thread](benchmark::State& s)
                                                           { runFloor(s, floor, thread); }));
            recorder.setFrames(name, 1);
        }
    }
    benchmark::RunSpecifiedBenchmarks(&recorder);

    std::printf("\nStereo at 48 kHz, CPU ns per frame, one run:\n");
    std::printf("%-58s %7s %7s %7s %9s %10s %8s\n", "settings", "16", "64", "512", "16 / 512",
                "instances", "around");
    for (const auto& thread : hostThreads)
        for (const auto& preset : presets)
        {
            double perFrame[3] = {};
            for (int i = 0; i < 3; ++i)
                perFrame[i] = recorder.secondsPerFrame(benchName(preset, blockSizes[i], thread));
            if (perFrame[0] <= 0.0 || perFrame[1] <= 0.0 || perFrame[2] <= 0.0)
                continue;
            // Real time at 48 kHz leaves 1 / 48000 s of one core per frame, whatever the block.
            const double instances = 1.0 / (sampleRate * perFrame[1]);
            const double around = recorder.secondsPerFrame(benchName(presets[0], 0, thread));
            std::printf("%-58s %7.2f %7.2f %7.2f %8.2fx %10.0f %5.1f ns\n",
                        (std::string(preset.name) + ", " + thread.name).c_str(), perFrame[0] * 1e9,
                        perFrame[1] * 1e9, perFrame[2] * 1e9, perFrame[0] / perFrame[2], instances,
                        around * 1e9);
        }
    std::printf("(instances: stereo instances one core runs in real time at %d-sample blocks; "
                "around: processBlock's own cost per block, measured on empty blocks)\n",
                instanceBlock);

    // However cheap the rest, a 16-frame block pays this floor once; against the cheapest
    // settings' 512-frame cost it bounds how close to 1 the 16 / 512 ratio can come.
    std::printf("\nPer-block floor (denormal guard and snapshot stores), ns per block:\n");
    std::printf("%-36s %11s %9s %22s\n", "host thread", "as written", "as built",
                "best 16 / 512 (built)");
    for (const auto& thread : hostThreads)
    {
        const double written = recorder.secondsPerFrame(floorName(Floor::asWritten, thread));
        const double built = recorder.secondsPerFrame(floorName(Floor::asBuilt, thread));
        const double cheapest =
            recorder.secondsPerFrame(benchName(presets[0], blockSizes[2], thread)) * 16.0;
        if (written <= 0.0 || built <= 0.0 || cheapest <= 0.0)
            continue;
        std::printf("%-36s %11.1f %9.1f %21.2fx\n", thread.name, written * 1e9, built * 1e9,
                    (cheapest + built) / cheapest);
    }
    benchmark::Shutdown();
    return 0;
}
