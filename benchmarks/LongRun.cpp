// Hours of audio through the processor, free-running, offline. Prints how far the cycle has
// drifted from the exact tempo grid, and what silence right after signal costs next to signal
// (denormals would make it dearer).
//
//   quarn_long_run [hours] [sample rate]      defaults: 3 hours at 48000 Hz

#include "Parameters.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int blockSize = 512;

struct Case
{
    const char* what;
    int rate;                             // index into `rates` and `beats`
    int bpmHundredths;                    // the tempo in hundredths, as the control sets it
    int beatsNumerator, beatsDenominator; // the rate's cycle length in beats, exactly
};

void setParam(QuarnProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

void fillNoise(juce::AudioBuffer<float>& b, std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample(c, i, dist(rng));
}

// Drift of the free-running cycle after `samples`, in samples (positive: ahead of the grid).
double measureDrift(const Case& c, int sampleRate, std::int64_t samples)
{
    QuarnProcessor p;
    setParam(p, ParamIds::host, 0.0f);
    setParam(p, ParamIds::rate, static_cast<float>(c.rate));
    setParam(p, ParamIds::tempo, static_cast<float>(c.bpmHundredths) / 100.0f);
    p.prepareToPlay(sampleRate, blockSize);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    std::mt19937 rng(1);
    fillNoise(buffer, rng);
    for (std::int64_t done = 0; done < samples; done += blockSize)
        p.processBlock(buffer, midi); // the content does not move the phase

    // Exact phase: samples * bpm / (60 * rate * beats), as a fraction of integers (no overflow
    // below about 10^5 hours).
    const auto numerator = static_cast<std::uint64_t>(samples) *
                           static_cast<unsigned>(c.bpmHundredths) *
                           static_cast<unsigned>(c.beatsDenominator);
    const auto denominator = static_cast<std::uint64_t>(6000) * static_cast<unsigned>(sampleRate) *
                             static_cast<unsigned>(c.beatsNumerator);
    const long double exact =
        static_cast<long double>(numerator % denominator) / static_cast<long double>(denominator);
    const long double cycleSamples =
        static_cast<long double>(denominator) /
        (static_cast<long double>(c.bpmHundredths) * static_cast<long double>(c.beatsDenominator));

    long double diff = static_cast<long double>(p.displayPhase.load()) - exact;
    diff -= std::floor(diff + 0.5L); // nearest way round the cycle
    return static_cast<double>(diff * cycleSamples);
}

double secondsFor(QuarnProcessor& p, std::vector<juce::AudioBuffer<float>>& blocks)
{
    juce::MidiBuffer midi;
    const auto start = std::chrono::steady_clock::now();
    for (auto& b : blocks)
        p.processBlock(b, midi);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Time of `seconds` of silence that follows signal over the time of as much signal, with every
// filter memory and smoothed value decaying through the denormal range. Best of several runs.
double silenceOverSignal(int sampleRate, double seconds)
{
    const int numBlocks = static_cast<int>(seconds * sampleRate / blockSize);
    std::mt19937 rng(2);
    std::vector<juce::AudioBuffer<float>> signal, silence;
    for (int i = 0; i < numBlocks; ++i)
    {
        signal.emplace_back(2, blockSize);
        fillNoise(signal.back(), rng);
        silence.emplace_back(2, blockSize);
        silence.back().clear();
    }

    double best = 1.0e9;
    for (int round = 0; round < 5; ++round)
    {
        QuarnProcessor p;
        setParam(p, ParamIds::shape, 1.0f);
        setParam(p, ParamIds::filter, 1.0f);
        setParam(p, ParamIds::cutoff, 200.0f);
        setParam(p, ParamIds::pan, 0.0f);
        setParam(p, ParamIds::host, 0.0f);
        p.prepareToPlay(sampleRate, blockSize);

        auto signalCopy = signal;
        auto silenceCopy = silence;
        const double tSignal = secondsFor(p, signalCopy);
        const double tSilence = secondsFor(p, silenceCopy);
        best = std::min(best, tSilence / tSignal);
    }
    return best;
}
// The same measure without the processor's flush to zero, to show what it guards against.
double bareEngineSilenceOverSignal(int sampleRate, double seconds)
{
    const auto numSamples = static_cast<std::size_t>(seconds * sampleRate);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> signal(numSamples * 2);
    for (auto& x : signal)
        x = dist(rng);

    quarn::Settings settings;
    settings.shape = 1;
    settings.filter = 1.0f;
    settings.cutoff = 200.0f;
    double best = 1.0e9;
    for (int round = 0; round < 5; ++round)
    {
        quarn::Engine engine;
        engine.prepare(sampleRate);
        const auto middle = signal.begin() + static_cast<std::ptrdiff_t>(numSamples);
        auto left = std::vector<float>(signal.begin(), middle);
        auto right = std::vector<float>(middle, signal.end());
        const auto timeOf = [&]
        {
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t at = 0; at < numSamples; at += blockSize)
            {
                const int n = static_cast<int>(std::min<std::size_t>(blockSize, numSamples - at));
                engine.process(left.data() + at, right.data() + at, n, settings);
            }
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        const double tSignal = timeOf();
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        const double tSilence = timeOf();
        best = std::min(best, tSilence / tSignal);
    }
    return best;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))
    {
        std::puts("usage: quarn_long_run [hours] [sample rate]   (defaults: 3 48000)");
        return 0;
    }
    const double hours = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int sampleRate = argc > 2 ? std::atoi(argv[2]) : 48000;
    if (!(hours > 0.0) || hours > 1000.0 || sampleRate < 8000 || sampleRate > 384000)
    {
        std::fputs("quarn_long_run: hours must be in (0, 1000], the rate in 8000..384000\n",
                   stderr);
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const auto samples =
        static_cast<std::int64_t>(hours * 3600.0 * sampleRate) / blockSize * blockSize;

    const Case cases[] = {{"1/4 at 120 BPM", 2, 12000, 1, 1},
                          {"1/8 T at 97 BPM", 7, 9700, 1, 3},
                          {"1/16 at 128.08 BPM", 4, 12808, 1, 4},
                          {"1/8 D at 173 BPM", 6, 17300, 3, 4},
                          {"1 bar at 30 BPM", 0, 3000, 4, 1}};
    std::printf("free-running drift after %.2f hours (%lld samples) at %d Hz\n", hours,
                static_cast<long long>(samples), sampleRate);
    for (const auto& c : cases)
        std::printf("  %-18s %+.6f samples\n", c.what, measureDrift(c, sampleRate, samples));
    std::puts("  (the phase is read as published, in single precision: resolution about 6e-8 of "
              "a cycle)");

    std::printf("silence after signal / signal, processing time: %.3f\n",
                silenceOverSignal(sampleRate, 20.0));
    std::printf("  the same through the bare engine, denormals not flushed: %.3f\n",
                bareEngineSilenceOverSignal(sampleRate, 20.0));
    return 0;
}
