#include "EngineAccess.h"
#include "ReferenceEngine.h"
#include "dsp/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using quarn::Engine;
using quarn::EngineAccess;
using quarn::ReferenceEngine;
using quarn::Settings;

namespace
{
constexpr unsigned seed = 4242;

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A NaN's payload depends on which operand the hardware passes on; any NaN matches any other.
bool sameSample(float a, float b)
{
    return sameBits(a, b) || (std::isnan(a) && std::isnan(b));
}

// Values that push the filter memories out of range or poison them, and ones that stay tiny.
const float extremes[] = {std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(),
                          3.0e38f,
                          -3.0e38f,
                          std::numeric_limits<float>::denorm_min(),
                          -1.0e-40f};

// Settings drawn the way a session moves them: mostly from the parameter ranges, often parked on
// the values that let the smoothing settle (filter off, cutoff open, volume or mix at 0 or 1),
// sometimes a tempo outside the clamp.
Settings randomSettings(std::mt19937& rng, int shape)
{
    const double beats[] = {4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 0.75, 1.0 / 3.0};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto coin = [&rng](double p) { return std::bernoulli_distribution(p)(rng); };
    auto parked = [&](float value) { return coin(0.4) ? value : unit(rng); };

    Settings s;
    s.shape = shape;
    s.bpm = coin(0.1) ? (coin(0.5) ? 12.0 : 640.0)
                      : std::uniform_real_distribution<double>(30.0, 300.0)(rng);
    s.cycleBeats = beats[std::uniform_int_distribution<int>(0, 7)(rng)];
    s.volume = parked(coin(0.5) ? 0.0f : 1.0f);
    s.pan = parked(0.0f);
    s.filter = parked(0.0f);
    s.cutoff = coin(0.5) ? 20000.0f : 40.0f + 19960.0f * unit(rng) * unit(rng);
    s.mix = parked(coin(0.5) ? 0.0f : 1.0f);
    return s;
}

// Runs both engines over the same random session and reports the first difference, if any.
// With extremes, some blocks carry a few of the values above.
std::string firstDifference(int shape, bool mono, double sampleRate, std::mt19937& rng,
                            bool withExtremes = false)
{
    Engine engine;
    ReferenceEngine reference;
    engine.prepare(sampleRate);
    reference.prepare(sampleRate);

    std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
    std::vector<float> left, right, refLeft, refRight;
    Settings settings = randomSettings(rng, shape);
    long done = 0;
    constexpr long samplesPerRun = 40000;
    for (int block = 0; done < samplesPerRun; ++block)
    {
        if (std::bernoulli_distribution(0.05)(rng))
            settings = randomSettings(rng, shape);
        else if (std::bernoulli_distribution(0.03)(rng))
            // Only the rate moves, as when the tempo comes from elsewhere.
            settings.cycleBeats = randomSettings(rng, shape).cycleBeats;
        else if (std::bernoulli_distribution(0.02)(rng))
            // A click on another shape, and back to the session's own a little later.
            settings.shape =
                settings.shape == shape ? std::uniform_int_distribution<int>(0, 5)(rng) : shape;
        if (std::bernoulli_distribution(0.01)(rng))
        {
            // The host prepares again, at another rate.
            const double rate = std::uniform_real_distribution<double>(22050.0, 192000.0)(rng);
            engine.prepare(rate);
            reference.prepare(rate);
        }
        if (std::bernoulli_distribution(0.02)(rng))
        {
            const double jump = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
            engine.setPhase(jump);
            reference.setPhase(jump);
        }
        const int n = std::bernoulli_distribution(0.2)(rng)
                          ? 1
                          : std::uniform_int_distribution<int>(0, 1024)(rng);
        left.resize(static_cast<std::size_t>(n));
        right.resize(static_cast<std::size_t>(n));
        const bool silent = std::bernoulli_distribution(0.1)(rng);
        for (int i = 0; i < n; ++i)
        {
            left[static_cast<std::size_t>(i)] = silent ? -0.0f : signal(rng);
            right[static_cast<std::size_t>(i)] = silent ? 0.0f : signal(rng);
        }
        if (withExtremes && n > 0 && std::bernoulli_distribution(0.3)(rng))
        {
            std::uniform_int_distribution<int> at(0, n - 1);
            std::uniform_int_distribution<std::size_t> pick(0, std::size(extremes) - 1);
            for (int j = std::uniform_int_distribution<int>(1, 3)(rng); j > 0; --j)
                (std::bernoulli_distribution(0.5)(rng) ? left
                                                       : right)[static_cast<std::size_t>(at(rng))] =
                    extremes[pick(rng)];
        }
        refLeft = left;
        refRight = right;

        engine.process(left.data(), mono ? left.data() : right.data(), n, settings);
        reference.process(refLeft.data(), mono ? refLeft.data() : refRight.data(), n, settings);

        for (int i = 0; i < n; ++i)
        {
            const auto at = static_cast<std::size_t>(i);
            const bool leftSame = sameSample(left[at], refLeft[at]);
            if (!leftSame || (!mono && !sameSample(right[at], refRight[at])))
            {
                std::ostringstream out;
                out.precision(9);
                out << "sample " << done + i << " (block " << block << ", index " << i << ") "
                    << (leftSame ? "right" : "left") << ": engine "
                    << (leftSame ? right[at] : left[at]) << ", reference "
                    << (leftSame ? refRight[at] : refLeft[at]);
                return out.str();
            }
        }
        if (!EngineAccess::sameState(engine, reference))
            return "state after block " + std::to_string(block);
        done += n;
    }
    return {};
}

// The engine and the literal algorithm side by side, fed the same random signal a block at a time.
struct SideBySide
{
    Engine engine;
    ReferenceEngine reference;
    bool mono;
    std::mt19937 rng{seed};
    std::uniform_real_distribution<float> signal{-1.0f, 1.0f};
    std::vector<float> left, right, refLeft, refRight;

    explicit SideBySide(bool mono_, double sampleRate) : mono(mono_)
    {
        engine.prepare(sampleRate);
        reference.prepare(sampleRate);
    }

    void setPhase(double phase)
    {
        engine.setPhase(phase);
        reference.setPhase(phase);
    }

    // One block of n samples through both: the samples that differ, and one more if the
    // states do.
    int block(int n, const Settings& settings)
    {
        const auto size = static_cast<std::size_t>(n);
        left.resize(size);
        right.resize(size);
        for (std::size_t i = 0; i < size; ++i)
        {
            left[i] = signal(rng);
            right[i] = signal(rng);
        }
        refLeft = left;
        refRight = right;
        engine.process(left.data(), mono ? left.data() : right.data(), n, settings);
        reference.process(refLeft.data(), mono ? refLeft.data() : refRight.data(), n, settings);
        int mismatches = 0;
        for (std::size_t i = 0; i < size; ++i)
            if (!sameBits(left[i], refLeft[i]) || (!mono && !sameBits(right[i], refRight[i])))
                ++mismatches;
        if (!EngineAccess::sameState(engine, reference))
            ++mismatches;
        return mismatches;
    }
};
} // namespace

TEST(EngineBitExactness, matchesTheLiteralAlgorithmOverRandomSessions)
{
    std::mt19937 rng(seed);
    const double rates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
    // Every shape, and an index outside the table (S&H too).
    for (int shape : {0, 1, 2, 3, 4, 5, 9})
    {
        for (bool mono : {false, true})
        {
            for (int run = 0; run < 3; ++run)
            {
                const double rate =
                    run == 0 ? rates[std::uniform_int_distribution<int>(0, 5)(rng)]
                             : std::uniform_real_distribution<double>(22050.0, 192000.0)(rng);
                const auto difference = firstDifference(shape, mono, rate, rng);
                EXPECT_TRUE(difference.empty())
                    << "seed " << seed << ", shape " << shape << (mono ? " mono" : " stereo")
                    << " at " << rate << " Hz, run " << run << ": " << difference;
            }
        }
    }
}

// A host may run at a few hertz: a cycle then lasts a few samples, and the phase passes the
// cycle's end between almost any two of them.
TEST(EngineBitExactness, steppedShapesOverCyclesOfAFewSamples)
{
    std::mt19937 rng(seed);
    for (int shape : {2, 3, 4, 5})
        for (bool mono : {false, true})
            for (double rate : {1.0, 3.0, 7.0, 40.0})
            {
                const auto difference = firstDifference(shape, mono, rate, rng);
                EXPECT_TRUE(difference.empty())
                    << "seed " << seed << ", shape " << shape << (mono ? " mono" : " stereo")
                    << " at " << rate << " Hz: " << difference;
            }
}

// Infinite, NaN and huge samples send the filter memories out of range, where the engine mends
// them; the frames around such a sample take its slow paths.
TEST(EngineBitExactness, matchesTheLiteralAlgorithmThroughNonFiniteAndExtremeSamples)
{
    std::mt19937 rng(seed);
    for (int shape : {0, 1, 2, 3, 4, 5})
        for (bool mono : {false, true})
        {
            const auto difference = firstDifference(shape, mono, 48000.0, rng, true);
            EXPECT_TRUE(difference.empty()) << "seed " << seed << ", shape " << shape
                                            << (mono ? " mono" : " stereo") << ": " << difference;
        }
}

// Near the top of a slow SINE the curve holds exactly 1 for a few hundred samples, and with every
// control settled whole stretches of a block have nothing to smooth: the engine's short cut there
// must hand over to and from the moving stretches around it without losing a sample.
TEST(EngineBitExactness, curveThroughAStretchWhereNothingMoves)
{
    struct Case
    {
        bool mono;
        float filter;
        float cutoff;
    };
    const Case cases[] = {{false, 0.0f, 20000.0f},
                          {true, 0.0f, 20000.0f},
                          {false, 0.5f, 5000.0f},
                          {true, 0.5f, 5000.0f}};
    for (const auto& c : cases)
    {
        SideBySide twins(c.mono, 192000.0);
        // One bar at 30 BPM: about 200 000 samples from here to just past the top.
        twins.setPhase(0.37);
        Settings settings;
        settings.shape = 1;
        settings.bpm = 30.0;
        settings.cycleBeats = 4.0;
        settings.pan = 0.5f;
        settings.filter = c.filter;
        settings.cutoff = c.cutoff;

        int mismatches = 0;
        for (int block = 0; block < 400; ++block)
            mismatches += twins.block(512, settings);
        EXPECT_EQ(mismatches, 0) << (c.mono ? "mono" : "stereo") << ", filter " << c.filter;
        EXPECT_GT(twins.engine.getPhase(), 0.5003);
    }
}

// A curve may end a block with its smoothed shape value still rising towards a target the next
// shape holds as well: the top of a slow SINE is exactly 1, as is a SQUARE's first half. The
// SQUARE must go on smoothing, not take the value as settled.
TEST(EngineBitExactness, steppedShapeAfterACurveGoesOnSmoothingItsValue)
{
    for (bool mono : {false, true})
    {
        SideBySide twins(mono, 192000.0);
        Settings settings;
        settings.bpm = 30.0;
        settings.cycleBeats = 4.0;
        settings.pan = 0.5f;
        const double inc = 30.0 / (60.0 * 192000.0 * 4.0);
        int mismatches = 0;
        auto run = [&](int shape, double phase, int n)
        {
            settings.shape = shape;
            twins.setPhase(phase);
            mismatches += twins.block(n, settings);
        };
        // GATE's closed part until everything settles, the shape value near 0.
        run(3, 0.5, 20000);
        // SINE inside its flat top: every target 1, the value on its way up.
        run(1, 0.5 - 30.0 * inc, 60);
        ASSERT_LT(EngineAccess::smoothShape(twins.engine), 0.5f);
        // SQUARE's first half.
        run(2, 0.2, 512);
        EXPECT_EQ(mismatches, 0) << (mono ? "mono" : "stereo");
    }
}

// With the settings unchanged block after block, a stepped shape's blocks mostly hold one value,
// settled or with the smoothed value creeping on towards it unheard: the engine then runs the
// audio alone, and must hand over to the full path at each step of the shape, mid-block too.
TEST(EngineBitExactness, steppedShapesOverShortBlocksAtUnchangedSettings)
{
    struct Case
    {
        int shape;
        bool mono;
        float pan;
        float filter;
        int block;
    };
    const Case cases[] = {{2, false, 0.0f, 0.0f, 16}, {2, true, 0.0f, 0.0f, 16},
                          {3, false, 0.5f, 0.0f, 13}, {3, true, 0.0f, 0.5f, 13},
                          {4, false, 0.0f, 0.5f, 16}, {4, true, 0.5f, 0.0f, 7},
                          {5, false, 0.5f, 0.5f, 32}, {5, true, 0.0f, 0.0f, 16}};
    for (const auto& c : cases)
    {
        SideBySide twins(c.mono, 48000.0);
        Settings settings;
        settings.shape = c.shape;
        settings.volume = 1.0f;
        settings.pan = c.pan;
        settings.filter = c.filter;
        int mismatches = 0;
        // Two cycles of 24 000 samples: every step of every shape, and the creep after each.
        for (int done = 0; done < 48000; done += c.block)
            mismatches += twins.block(c.block, settings);
        EXPECT_EQ(mismatches, 0) << "shape " << c.shape << (c.mono ? " mono" : " stereo")
                                 << ", blocks of " << c.block;
    }
}

// A curve's blocks between two blocks of a stepped shape with the same settings move the shape
// value, and may end on the very value the stepped shape holds next: SINE's top, 1, where TRANCE
// holds 1 too. TRANCE must not take up where its own last quiet block left off.
TEST(EngineBitExactness, steppedShapeAfterCurveBlocksAtItsOwnSettingsRunsInFull)
{
    for (bool mono : {false, true})
    {
        SideBySide twins(mono, 48000.0);
        Settings settings;
        settings.volume = 1.0f;
        settings.pan = 0.5f;
        constexpr int n = 16;
        int mismatches = 0;
        auto run = [&](int shape, int samples)
        {
            settings.shape = shape;
            mismatches += twins.block(samples, settings);
        };
        // TRANCE's first quarter, at 1 all along, until volume and pan settle.
        twins.setPhase(0.05);
        for (int block = 0; block < 150; ++block)
            run(4, n);
        // SINE well below its top pulls the value down; its top sends it back towards 1.
        twins.setPhase(0.2);
        for (int block = 0; block < 4; ++block)
            run(1, n);
        twins.setPhase(0.5);
        run(1, 1);
        // TRANCE's third eighth, at 1 too, while the value is still on its way up.
        for (int block = 0; block < 8; ++block)
            run(4, n);
        EXPECT_EQ(mismatches, 0) << (mono ? "mono" : "stereo");
    }
}
