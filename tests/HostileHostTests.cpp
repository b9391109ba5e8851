#include "Parameters.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Gains, balance and the low-pass never amplify: noise in [-1, 1] stays there, give or take the
// rounding of the final blend.
constexpr float outputCeiling = 1.0f + 1e-6f;

void setParam(QuarnProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// Every control in play at once: the filter and the pan make both channels differ.
void setBusySettings(QuarnProcessor& p)
{
    setParam(p, ParamIds::shape, 1.0f); // SINE
    setParam(p, ParamIds::rate, 1.0f);  // 1/2: two beats, one second at 120 BPM
    setParam(p, ParamIds::volume, 0.7f);
    setParam(p, ParamIds::pan, 0.8f);
    setParam(p, ParamIds::filter, 0.6f);
    setParam(p, ParamIds::cutoff, 3000.0f);
    setParam(p, ParamIds::mix, 0.9f);
    setParam(p, ParamIds::host, 0.0f);
    setParam(p, ParamIds::tempo, 120.0f);
}

void fillNoise(juce::AudioBuffer<float>& b, std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample(c, i, dist(rng));
}

// Processes `total` samples of noise in blocks of varying size; returns the largest |output|,
// or infinity if any sample is not finite.
float run(QuarnProcessor& p, int channels, long total, std::mt19937& rng, int maxBlock = 4096)
{
    juce::AudioBuffer<float> buffer(channels, maxBlock);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (long done = 0; done < total;)
    {
        const int n = static_cast<int>(
            std::min<long>(total - done, std::uniform_int_distribution<int>(1, maxBlock)(rng)));
        buffer.setSize(channels, n, false, false, true);
        fillNoise(buffer, rng);
        p.processBlock(buffer, midi);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float y = buffer.getSample(c, i);
                peak = std::isfinite(y) ? std::max(peak, std::abs(y))
                                        : std::numeric_limits<float>::infinity();
            }
        done += n;
    }
    return peak;
}

// Distance of a cycle phase from the cycle start, in cycles.
double fromCycleStart(double phase)
{
    return std::min(phase, 1.0 - phase);
}
} // namespace

// At every rate a host may pick, and after a prepare at another rate in the middle of a run, the
// cycle is as long as the tempo says and the output stays within the input's range.
TEST(HostileHost, everySampleRateAndPreparesInTheMiddleOfARun)
{
    const double sampleRates[] = {8000,  11025, 16000,  22050,  32000,  44100, 48000,
                                  88200, 96000, 176400, 192000, 352800, 384000};
    std::mt19937 rng(11);
    QuarnProcessor p;
    setBusySettings(p);

    for (int round = 0; round < 2; ++round)
        for (const double rate : sampleRates)
        {
            p.prepareToPlay(rate, 4096);
            // The second round prepares in the middle of a cycle at the previous rate.
            const long cycle = static_cast<long>(rate); // two beats at 120 BPM: one second
            const float peak = run(p, 2, cycle, rng);
            EXPECT_LE(peak, outputCeiling) << rate << " Hz";
            EXPECT_LT(fromCycleStart(p.displayPhase.load()), 1e-6) << rate << " Hz";
            run(p, 2, cycle / 3, rng); // leaves the next prepare mid-cycle
        }
}

// Hosts switch between mono and stereo between blocks, and some hand over more or fewer channels
// than the layout says: channels beyond the second are never touched, a single channel is mono.
TEST(HostileHost, monoStereoSwitchesAndOddChannelCounts)
{
    QuarnProcessor p;
    setBusySettings(p);
    std::mt19937 rng(12);
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    for (int round = 0; round < 20; ++round)
    {
        const bool toMono = round % 2 == 0;
        ASSERT_TRUE(p.setBusesLayout({{toMono ? mono : stereo}, {toMono ? mono : stereo}}));
        if (round % 4 < 2) // some hosts prepare again after a switch, some do not
            p.prepareToPlay(44100.0, 512);
        EXPECT_LE(run(p, toMono ? 1 : 2, 3000, rng, 512), outputCeiling) << "round " << round;

        juce::AudioBuffer<float> wide(4, 300);
        fillNoise(wide, rng);
        juce::AudioBuffer<float> before(wide);
        juce::MidiBuffer midi;
        p.processBlock(wide, midi);
        for (int c = 2; c < 4; ++c)
            EXPECT_EQ(
                std::memcmp(wide.getReadPointer(c), before.getReadPointer(c), 300 * sizeof(float)),
                0)
                << "channel " << c << " round " << round;
    }
}

// Instances share nothing: many of them processing at once on several threads give, each, the
// very samples one instance gives alone.
TEST(HostileHost, manyInstancesOnSeveralThreadsMatchOneAlone)
{
    constexpr int numThreads = 4;
    constexpr int instancesPerThread = 4;
    constexpr int numBlocks = 200;
    constexpr int blockSize = 480;

    auto render = [](QuarnProcessor& p, unsigned seed)
    {
        std::mt19937 rng(seed);
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        std::vector<float> out;
        out.reserve(static_cast<std::size_t>(numBlocks * blockSize * 2));
        for (int b = 0; b < numBlocks; ++b)
        {
            fillNoise(buffer, rng);
            p.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.insert(out.end(), buffer.getReadPointer(c),
                           buffer.getReadPointer(c) + blockSize);
        }
        return out;
    };

    std::vector<std::unique_ptr<QuarnProcessor>> instances;
    for (int i = 0; i < numThreads * instancesPerThread; ++i)
    {
        instances.push_back(std::make_unique<QuarnProcessor>());
        setBusySettings(*instances.back());
        setParam(*instances.back(), ParamIds::shape, static_cast<float>(i % 6));
        instances.back()->prepareToPlay(i % 2 == 0 ? 48000.0 : 44100.0, blockSize);
    }

    std::vector<std::vector<float>> together(instances.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int k = 0; k < instancesPerThread; ++k)
                {
                    const auto i = static_cast<std::size_t>(t + k * numThreads);
                    together[i] = render(*instances[i], static_cast<unsigned>(i));
                }
            });
    for (auto& t : threads)
        t.join();

    for (std::size_t i = 0; i < instances.size(); ++i)
    {
        QuarnProcessor alone;
        setBusySettings(alone);
        setParam(alone, ParamIds::shape, static_cast<float>(i % 6));
        alone.prepareToPlay(i % 2 == 0 ? 48000.0 : 44100.0, blockSize);
        EXPECT_TRUE(render(alone, static_cast<unsigned>(i)) == together[i]) << "instance " << i;
    }
}
