// Engine cost per frame: the optimised engine against the literal per-sample algorithm, against
// the transcendental math no implementation can avoid, and against a plain copy.
// With --count=CASE (e.g. --count=Engine/SINE/moving/stereo) it runs that case alone for a fixed
// number of blocks, untimed, for an instruction counter (see scripts/bench.sh).
#include "Recorder.h"
#include "core/DenormalGuard.h"
#include "ReferenceEngine.h"
#include "dsp/Engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;
constexpr double twoPi = 6.283185307179586;
const char* const shapeNames[] = {"PUMP", "SINE", "SQUARE", "GATE", "TRANCE", "S&H"};

struct Buffers
{
    std::vector<float> left, right, sourceLeft, sourceRight;

    Buffers()
    {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
        for (auto* v : {&sourceLeft, &sourceRight})
        {
            v->resize(blockSize);
            for (auto& x : *v)
                x = signal(rng);
        }
        left = sourceLeft;
        right = sourceRight;
    }
};

// "Off": filter 0, cutoff fully open, so the low-pass fades out and its cutoff stands still.
// "Moving": filter fully in, so the cutoff follows the shape sample by sample.
quarn::Settings settingsFor(int shape, bool filterMoving)
{
    quarn::Settings s;
    s.shape = shape;
    s.bpm = 120.0;
    s.cycleBeats = 1.0;
    s.volume = 0.85f;
    s.pan = 0.5f;
    s.filter = filterMoving ? 1.0f : 0.0f;
    s.cutoff = filterMoving ? 2000.0f : 20000.0f;
    s.mix = 1.0f;
    return s;
}

std::string caseName(const char* what, int shape, bool filterMoving, bool stereo)
{
    return std::string(what) + "/" + shapeNames[shape] + (filterMoving ? "/moving" : "/off") +
           (stereo ? "/stereo" : "/mono");
}

template <typename EngineType>
void runEngine(benchmark::State& state, int shape, bool filterMoving, bool stereo)
{
    Buffers b;
    EngineType engine;
    engine.prepare(sampleRate);
    const auto settings = settingsFor(shape, filterMoving);
    float* right = stereo ? b.right.data() : b.left.data();
    // One second first, so the smoothing has settled as it has in a running session.
    for (int i = 0; i < static_cast<int>(sampleRate) / blockSize; ++i)
        engine.process(b.left.data(), right, blockSize, settings);
    for (auto _ : state)
    {
        engine.process(b.left.data(), right, blockSize, settings);
        benchmark::ClobberMemory();
    }
}

// The per-sample math no implementation can skip: the shape's double cos or exp, the
// single-precision exp2 of the sweep and the double exp of the low-pass coefficient, each
// feeding the next as in the engine, plus the phase advance and one multiply per channel.
template <int shape> inline void limitBlock(Buffers& b, double& phase, bool stereo)
{
    const double inc = 1.0 / 24000.0;
    for (int i = 0; i < blockSize; ++i)
    {
        const double curve =
            shape == 0 ? 1.0 - std::exp(phase * -7.0) : std::cos(phase * twoPi) * -0.5 + 0.5;
        const float sweep = exp2f(static_cast<float>(curve) * -7.0f);
        const float k = static_cast<float>(
            1.0 - std::exp(static_cast<double>(sweep * 2000.0f) * -twoPi / sampleRate));
        b.left[static_cast<std::size_t>(i)] *= k;
        if (stereo)
            b.right[static_cast<std::size_t>(i)] *= k;
        phase += inc;
        if (phase >= 1.0)
            phase -= 1.0;
    }
}

template <int shape> void runLimit(benchmark::State& state, bool stereo)
{
    Buffers b;
    double phase = 0.0;
    for (auto _ : state)
    {
        limitBlock<shape>(b, phase, stereo);
        benchmark::ClobberMemory();
    }
}

void runCopy(benchmark::State& state, bool stereo)
{
    Buffers b;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            b.left[static_cast<std::size_t>(i)] = b.sourceLeft[static_cast<std::size_t>(i)];
        if (stereo)
            for (int i = 0; i < blockSize; ++i)
                b.right[static_cast<std::size_t>(i)] = b.sourceRight[static_cast<std::size_t>(i)];
        benchmark::ClobberMemory();
    }
}

// As the core does around every block: denormals flushed to zero.
void flushDenormals()
{
    using quarn::DenormalGuard;
    DenormalGuard::write(DenormalGuard::read() | DenormalGuard::flushBits);
}

// Blocks of --count: five seconds at 48 kHz, ten cycles of every shape.
constexpr int countedBlocks = 470;

template <typename EngineType>
__attribute__((noinline)) void countedEngine(EngineType& engine, float* left, float* right,
                                             const quarn::Settings& settings)
{
    for (int i = 0; i < countedBlocks; ++i)
        engine.process(left, right, blockSize, settings);
}

template <int shape> __attribute__((noinline)) void countedLimit(Buffers& b, bool stereo)
{
    double phase = 0.0;
    for (int block = 0; block < countedBlocks; ++block)
        limitBlock<shape>(b, phase, stereo);
}

template <typename EngineType> void countEngine(int shape, bool filterMoving, bool stereo)
{
    Buffers b;
    EngineType engine;
    engine.prepare(sampleRate);
    const auto settings = settingsFor(shape, filterMoving);
    float* right = stereo ? b.right.data() : b.left.data();
    for (int i = 0; i < static_cast<int>(sampleRate) / blockSize; ++i)
        engine.process(b.left.data(), right, blockSize, settings);
    countedEngine(engine, b.left.data(), right, settings);
}

// Runs one case by name; false when there is no such case.
bool count(const std::string& name)
{
    for (bool stereo : {true, false})
    {
        const std::string channels = stereo ? "/stereo" : "/mono";
        Buffers b;
        if (name == "Limit/PUMP" + channels)
            return countedLimit<0>(b, stereo), true;
        if (name == "Limit/SINE" + channels)
            return countedLimit<1>(b, stereo), true;
        for (bool moving : {false, true})
            for (int shape = 0; shape < 6; ++shape)
            {
                if (name == caseName("Engine", shape, moving, stereo))
                    return countEngine<quarn::Engine>(shape, moving, stereo), true;
                if (name == caseName("Literal", shape, moving, stereo))
                    return countEngine<quarn::ReferenceEngine>(shape, moving, stereo), true;
            }
    }
    return false;
}

void printRatios(const Recorder& r)
{
    auto ns = [&r](const std::string& name) { return r.secondsPerFrame(name) * 1e9; };
    std::printf("\nPer frame at 48 kHz in %d-sample blocks (CPU ns), one run:\n", blockSize);
    std::printf("%-28s %9s %9s %8s %9s\n", "case", "literal", "engine", "speedup", "x copy");
    for (bool stereo : {true, false})
        for (bool moving : {false, true})
            for (int shape = 0; shape < 6; ++shape)
            {
                const auto tail = caseName("", shape, moving, stereo);
                const double literal = ns("Literal" + tail), engine = ns("Engine" + tail);
                const double copy = ns(stereo ? "Copy/stereo" : "Copy/mono");
                if (engine > 0.0)
                    std::printf("%-28s %9.2f %9.2f %7.2fx %8.1fx\n", tail.c_str() + 1, literal,
                                engine, literal / engine, engine / copy);
            }
    std::printf("\nEngine with the filter moving, as a ratio to the limit loop:\n");
    for (bool stereo : {true, false})
        for (int shape : {0, 1})
        {
            const auto limitName =
                std::string("Limit/") + shapeNames[shape] + (stereo ? "/stereo" : "/mono");
            const double engine = ns(caseName("Engine", shape, true, stereo));
            if (engine > 0.0 && ns(limitName) > 0.0)
                std::printf("%-28s limit %7.2f ns, engine %7.2f ns, ratio %5.2f\n",
                            limitName.c_str() + 6, ns(limitName), engine, engine / ns(limitName));
        }
}
} // namespace

int main(int argc, char** argv)
{
    flushDenormals();
    if (argc == 2 && std::strncmp(argv[1], "--count=", 8) == 0)
    {
        if (count(argv[1] + 8))
            return 0;
        std::fprintf(stderr, "no such case: %s\n", argv[1] + 8);
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    auto add = [&recorder](const std::string& name, auto&& fn)
    {
        Recorder::fastest(benchmark::RegisterBenchmark(name.c_str(), fn));
        recorder.setFrames(name, blockSize);
    };
    // Each engine case runs right next to the literal one, and each limit loop right before the
    // case it bounds, so a ratio compares figures taken moments apart on a shared machine.
    for (bool stereo : {true, false})
    {
        const std::string channels = stereo ? "/stereo" : "/mono";
        add("Copy" + channels, [=](benchmark::State& s) { runCopy(s, stereo); });
        for (bool moving : {false, true})
            for (int shape = 0; shape < 6; ++shape)
            {
                if (moving && shape == 0)
                    add("Limit/PUMP" + channels,
                        [=](benchmark::State& s) { runLimit<0>(s, stereo); });
                if (moving && shape == 1)
                    add("Limit/SINE" + channels,
                        [=](benchmark::State& s) { runLimit<1>(s, stereo); });
                add(caseName("Engine", shape, moving, stereo), [=](benchmark::State& s)
                    { runEngine<quarn::Engine>(s, shape, moving, stereo); });
                add(caseName("Literal", shape, moving, stereo), [=](benchmark::State& s)
                    { runEngine<quarn::ReferenceEngine>(s, shape, moving, stereo); });
            }
    }
    benchmark::RunSpecifiedBenchmarks(&recorder);
    printRatios(recorder);
    benchmark::Shutdown();
    return 0;
}
