/*
 * Checks the shape curves and filter coefficients against fixed numbers, then the engine's audio
 * and state against the rules it must keep: transparency at neutral settings, independence from
 * block lengths, clamped tempo and cutoff, and recovery from bad input. The engine glides its
 * controls towards their targets sample by sample, so a test of steady behaviour first runs
 * warm-up audio through the same engine, while a test of the glide starts from a freshly prepared
 * one. Processing works in place, and passing one pointer for both channels selects the mono path.
 * EngineAccess supplies the private state where the output alone cannot show the result.
 */
#include "EngineAccess.h"
#include "dsp/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

using quarn::Engine;
using quarn::EngineAccess;
using quarn::Settings;

namespace
{
// Expected values are given to six decimal places (seven where a tenth of this is allowed):
// half a unit in the last place.
constexpr double sixPlaces = 5e-7;

// Gives an engine at phase 0 with its smoothers still at their starting values, so the first
// blocks glide from there to the settings passed in.
Engine preparedEngine(double sampleRate = 48000.0)
{
    Engine e;
    e.prepare(sampleRate);
    return e;
}

// Stricter than comparing floats with ==: 0.0 and -0.0 count as different, and a NaN matches
// another of the same bits. The size test must come first, as memcmp reads a.size() values from
// both.
bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
} // namespace

TEST(ShapeValue, matchesTheShapeTable)
{
    struct Case
    {
        int shape;
        double phase;
        float expected;
        const char* what;
    };
    // A step belongs to the part it opens: GATE is still 1 at 0.2499 and already 0 at 0.25. PUMP's
    // figures follow 1 - e^(-7p), so phase 0.25 gives 1 - e^(-1.75) = 0.826226.
    const Case cases[] = {
        {0, 0.0, 0.0f, "PUMP starts closed"},
        {0, 0.25, 0.826226f, "PUMP recovers"},
        {0, 0.5, 0.969803f, "PUMP nearly open by mid-cycle"},
        {1, 0.0, 0.0f, "SINE closed at start"},
        {1, 0.5, 1.0f, "SINE open in the middle"},
        {1, 0.25, 0.5f, "SINE half way"},
        {2, 0.4999, 1.0f, "SQUARE open first half"},
        {2, 0.5, 0.0f, "SQUARE closed second half"},
        {3, 0.2499, 1.0f, "GATE open first quarter"},
        {3, 0.25, 0.0f, "GATE closed after"},
        {4, 0.0, 1.0f, "TRANCE first quarter"},
        {4, 0.3, 0.0f, "TRANCE gap"},
        {4, 0.5, 1.0f, "TRANCE eighth at the middle"},
        {4, 0.625, 0.0f, "TRANCE gap after the middle eighth"},
        {4, 0.875, 1.0f, "TRANCE last eighth"},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(quarn::shapeValue(c.shape, c.phase), c.expected, sixPlaces) << c.what;
}

TEST(ShapeValue, sampleAndHoldStepsHoldTheirFixedValues)
{
    // One value per eighth of the cycle. The phase (step + within) / 8 runs from the exact start
    // of a step to just before the next, so an index that is off by one shows at either end.
    const double expected[] = {0.417563, 0.864637, 0.185809, 0.007507,
                               0.462654, 0.181872, 0.792050, 0.027268};
    for (int step = 0; step < 8; ++step)
    {
        for (double within : {0.0, 0.5, 0.999})
        {
            const double phase = (step + within) / 8.0;
            EXPECT_NEAR(quarn::shapeValue(5, phase), expected[step], sixPlaces) << "step " << step;
        }
        // Out-of-range indices are S&H too.
        EXPECT_EQ(quarn::shapeValue(-1, step / 8.0), quarn::shapeValue(5, step / 8.0));
        EXPECT_EQ(quarn::shapeValue(99, step / 8.0), quarn::shapeValue(5, step / 8.0));
    }
}

TEST(ShapeValue, sampleAndHoldIsDefinedForPhasesOutsideTheCycle)
{
    // In C++, converting NaN or 1e300 to an integer type is undefined, and -1.0 and 1.0 would fall
    // outside eight steps, so such phases have to be brought into range before they select a
    // value.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double phase : {nan, -1.0, 1.0, 1e300})
    {
        const float v = quarn::shapeValue(5, phase);
        // NaN fails both comparisons, so this also rules out a NaN result.
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << phase;
    }
}

TEST(EngineCoefficients, matchTheirValuesAtFortyEightKilohertz)
{
    // The smoothing value is 1 - e^(-1/96), with 96 samples being 2 ms at 48 kHz. The low-pass
    // values are 1 - e^(-2 pi f / rate): 1000 Hz gives 1 - e^(-0.1309) = 0.122694.
    EXPECT_NEAR(quarn::smoothingCoefficient(48000.0), 0.0103626, sixPlaces / 10);
    EXPECT_NEAR(quarn::lowpassCoefficient(156.25f, 48000.0), 0.0202453, sixPlaces / 10);
    EXPECT_NEAR(quarn::lowpassCoefficient(1000.0f, 48000.0), 0.122694, sixPlaces);

    // Before prepare() the engine holds a placeholder coefficient of 0.01, which prepare()
    // replaces with the one for the sample rate.
    Engine fresh;
    EXPECT_EQ(EngineAccess::smoothCoeff(fresh), 0.01f);
    EXPECT_EQ(EngineAccess::smoothCoeff(preparedEngine()), quarn::smoothingCoefficient(48000.0));
}

TEST(EngineFirstSamples, pumpDipFadesIn)
{
    auto engine = preparedEngine();
    Settings s;
    s.shape = 0;
    s.volume = 1.0f;
    s.pan = 0.0f;
    std::vector<float> left(4, 1.0f), right(4, 1.0f);
    engine.process(left.data(), right.data(), 4, s);

    // First sample: the shape value falls from 1 to 0.989637 and the volume rises from 0.85 to
    // 0.851554, so the gain is 1 - 0.851554 * (1 - 0.989637) = 0.991176. Both move before the
    // sample is scaled.
    const double expected[] = {0.991176, 0.982414, 0.973714, 0.965077};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(left[i], expected[i], sixPlaces) << i;
        EXPECT_EQ(left[i], right[i]) << i;
    }
    // At the default tempo and cycle length a cycle lasts 24 000 samples at 48 kHz, and the phase
    // moves on once per sample.
    EXPECT_EQ(engine.getPhase(), 4.0 / 24000.0);
}

TEST(EngineFirstSamples, gatePanSwingsLeftOnly)
{
    auto engine = preparedEngine();
    Settings s;
    s.shape = 3;
    s.volume = 0.0f;
    s.pan = 1.0f;
    std::vector<float> left(2, 1.0f), right(2, 1.0f);
    engine.process(left.data(), right.data(), 2, s);

    // GATE is open at phase 0 and the shape value already starts at 1, so volume has nothing to
    // dip and only the pan glide is heard. Left falls to 1 - 0.0103626 = 0.989637, then to
    // 0.989637 squared, 0.979382.
    EXPECT_NEAR(left[0], 0.989637, sixPlaces);
    EXPECT_NEAR(left[1], 0.979382, sixPlaces);
    EXPECT_EQ(right[0], 1.0f);
    EXPECT_EQ(right[1], 1.0f);
}

namespace
{
// Equal seeds give equal samples, which lets a test create the same signal again instead of
// keeping a copy.
std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// Noise through the engine must come out bit for bit as it went in, on both sides.
testing::AssertionResult passesNoiseUnchanged(Engine& engine, const Settings& s, unsigned seed)
{
    // The sides get different noise, so swapped or merged channels would be noticed. The engine
    // must already be settled when it comes in here, because the comparison starts with the first
    // sample.
    auto left = noise(4096, seed), right = noise(4096, seed + 1);
    const auto inLeft = left, inRight = right;
    engine.process(left.data(), right.data(), 4096, s);
    const bool leftKept = bitIdentical(left, inLeft), rightKept = bitIdentical(right, inRight);
    if (leftKept && rightKept)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << (leftKept ? "" : "left changed ") << (rightKept ? "" : "right changed");
}

// The same noise through one engine in a single block and through another in blocks of the given
// lengths: both must give the same samples and end in the same state.
testing::AssertionResult splitRunsLikeWhole(const Settings& s, const std::vector<int>& lengths,
                                            unsigned seed, double sampleRate = 48000.0,
                                            bool mono = false)
{
    // The lengths define the whole run, and zeros among them are allowed. Both engines start out
    // identical, so a difference at the end can come only from where the blocks were cut.
    const int n = std::accumulate(lengths.begin(), lengths.end(), 0);
    auto wl = noise(n, seed), wr = noise(n, seed + 1);
    auto sl = wl, sr = wr;
    auto whole = preparedEngine(sampleRate), split = preparedEngine(sampleRate);
    whole.process(wl.data(), mono ? wl.data() : wr.data(), n, s);
    int done = 0;
    for (const int len : lengths)
    {
        // In mono both pointers must advance together, since it is their equality that selects the
        // mono path. The right buffers then stay untouched, and their comparison holds by itself.
        split.process(sl.data() + done, mono ? sl.data() + done : sr.data() + done, len, s);
        done += len;
    }
    const bool leftSame = bitIdentical(wl, sl), rightSame = bitIdentical(wr, sr),
               stateSame = EngineAccess::sameState(whole, split);
    if (leftSame && rightSame && stateSame)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << (leftSame ? "" : "left differs ") << (rightSame ? "" : "right differs ")
           << (stateSame ? "" : "state differs");
}
} // namespace

TEST(EngineTransparency, neutralSettingsPassEverySampleUnchanged)
{
    for (int shape = 0; shape < 6; ++shape)
    {
        for (float mix : {0.0f, 0.37f, 1.0f})
        {
            auto engine = preparedEngine();
            Settings s;
            s.shape = shape;
            // With volume and pan at 0 the gain is 1 whatever the shape does, and wet equals dry.
            // Mixing the two must then return the exact input even at a fraction such as 0.37.
            s.volume = 0.0f;
            s.pan = 0.0f;
            s.filter = 0.0f;
            s.cutoff = 20000.0f;
            s.mix = mix;
            // Settle the smoothing (volume glides from 0.85, mix from 1).
            std::vector<float> settle(48000, 0.5f);
            // The two calls make one second, or 500 time constants of 96 samples. Without them the
            // volume left over from 0.85 would still be dipping the noise.
            engine.process(settle.data(), settle.data() + 0, 24000, s);
            engine.process(settle.data() + 24000, settle.data() + 24000, 24000, s);

            EXPECT_TRUE(passesNoiseUnchanged(engine, s, 1)) << "shape " << shape << " mix " << mix;
        }
    }
}

TEST(EngineTransparency, settledMixZeroOutputsTheInput)
{
    auto engine = preparedEngine();
    Settings s;
    // Volume, pan and filter are at full strength so that even a trace of wet signal left after
    // the glide to mix 0 would change the output bits.
    s.volume = 1.0f;
    s.pan = 1.0f;
    s.filter = 1.0f;
    s.cutoff = 300.0f;
    s.mix = 0.0f;
    auto warm = noise(48000, 3);
    auto warmRight = noise(48000, 4);
    engine.process(warm.data(), warmRight.data(), 48000, s);
    EXPECT_TRUE(passesNoiseUnchanged(engine, s, 5));
}

TEST(EngineMono, isNeverPannedAndLeavesTheRightMemoryAlone)
{
    auto mono = preparedEngine();
    auto stereoRef = preparedEngine();
    Settings s;
    s.shape = 1;
    s.pan = 1.0f;
    s.volume = 0.0f;
    s.filter = 0.6f;
    auto buffer = noise(9600, 7);
    mono.process(buffer.data(), buffer.data(), 9600, s);
    // Mono filters through the left memory alone. The non-zero left value shows that the low-pass
    // did run, so the zero on the right is not merely the sign of an idle filter.
    EXPECT_EQ(EngineAccess::lowpassRight(mono), 0.0f);
    EXPECT_NE(EngineAccess::lowpassLeft(mono), 0.0f);

    // A pan-free stereo run with equal channels gives the same samples as the mono path.
    Settings noPan = s;
    // Pan is 1 in the mono run and 0 here, so identical samples mean that mono ignored it. Both
    // channels use the mono run's seed 7 to receive the same input.
    noPan.pan = 0.0f;
    auto left = noise(9600, 7), right = noise(9600, 7);
    stereoRef.process(left.data(), right.data(), 9600, noPan);
    EXPECT_TRUE(bitIdentical(buffer, left));
}

TEST(EngineBlocks, splittingABlockChangesNothing)
{
    // 256 samples are under three time constants, so the controls are still gliding at the cut
    // after sample 100; a glide that restarted with each block would show.
    Settings s;
    s.shape = 0;
    s.volume = 0.7f;
    s.pan = 0.8f;
    s.filter = 0.5f;
    s.cutoff = 5000.0f;
    s.mix = 0.9f;
    EXPECT_TRUE(splitRunsLikeWhole(s, {100, 156}, 8));
}

TEST(EngineBlocks, randomSplitsOfALongRunAreBitIdentical)
{
    const unsigned seed = 20261216;
    std::mt19937 rng(seed);
    for (int shape = 0; shape < 6; ++shape)
    {
        for (bool mono : {false, true})
        {
            Settings s;
            s.shape = shape;
            // This tempo and cycle length give about 6438 samples per cycle at 44.1 kHz, not a
            // whole number, so the 30 000 samples wrap the phase four times, each time between two
            // samples.
            s.bpm = 137.0;
            s.cycleBeats = 1.0 / 3.0;
            s.volume = 0.6f;
            s.pan = 0.9f;
            s.filter = 0.8f;
            s.cutoff = 3000.0f;
            s.mix = 0.75f;
            const int n = 30000;
            std::vector<int> lengths;
            // A drawn length of 0 adds an empty block and the loop simply goes on. The min() trims
            // the last block, so the lengths add up to exactly n.
            for (int done = 0; done < n; done += lengths.back())
                lengths.push_back(
                    std::min(n - done, std::uniform_int_distribution<int>(0, 700)(rng)));
            EXPECT_TRUE(splitRunsLikeWhole(s, lengths, seed + 1, 44100.0, mono))
                << "seed " << seed << " shape " << shape << " mono " << mono;
        }
    }
}

TEST(EngineBlocks, emptyBlockChangesNothing)
{
    auto engine = preparedEngine();
    Settings s;
    s.volume = 0.2f;
    s.mix = 0.1f;
    std::vector<float> l(100, 0.3f), r(100, 0.3f);
    engine.process(l.data(), r.data(), 100, s);
    // The copy is taken after 100 samples of gliding, when an accidental extra smoothing or phase
    // step would alter the state. Zero and negative lengths must both return without one.
    const Engine before = engine;
    for (int n : {0, -5})
    {
        engine.process(l.data(), r.data(), n, s);
        EXPECT_TRUE(EngineAccess::sameState(before, engine)) << n;
    }
}

TEST(EngineTempo, isClampedToThirtyAndThreeHundred)
{
    struct Case
    {
        double bpm;
        double runsAt;
    };
    // NaN compares false with both limits, so its outcome depends on how the clamp is written; it
    // has to end at 30, or the phase itself would become NaN.
    for (const auto& c : {Case{10.0, 30.0}, Case{1000.0, 300.0}, Case{90.0, 90.0},
                          Case{std::numeric_limits<double>::quiet_NaN(), 30.0}})
    {
        auto a = preparedEngine(), b = preparedEngine();
        Settings sa, sb;
        sa.bpm = c.bpm;
        sb.bpm = c.runsAt;
        std::vector<float> l(1000, 0.1f), r(1000, 0.1f);
        a.process(l.data(), r.data(), 1000, sa);
        b.process(l.data(), r.data(), 1000, sb);
        // Exact equality, because a clamped tempo must give the very same increment as the limit
        // itself. At 30 BPM, 1000 samples move the phase by 1000 * 30 / (60 * 48000) = 0.0104, so
        // nothing wraps in these runs.
        EXPECT_EQ(a.getPhase(), b.getPhase()) << c.bpm;
        EXPECT_NEAR(b.getPhase(), 1000.0 * c.runsAt / (60.0 * 48000.0), 1e-12);
    }
}

namespace
{
// With the low-pass fully in and its memory at zero, one sample of 1.0 comes out as k, give or
// take the rounding of the dry/wet step x + (k - x) near 1.
constexpr double nearOne = 1.2e-7;
// Returns the low-pass coefficient in use at the given phase, measured from the audio: the memory
// goes from 0 to 0 + k * (1 - 0) = k in one sample. The settings must leave the gain at 1, or k
// would come out scaled.
float observedCoefficient(double sampleRate, const Settings& s, double phase)
{
    auto engine = preparedEngine(sampleRate);
    std::vector<float> l(4800, 0.0f), r(4800, 0.0f);
    for (int i = 0; i < 20; ++i)
    {
        // Setting the phase back keeps every block inside one half of SQUARE. At 48 kHz a block
        // covers 0.2 of a cycle, so 0.6 runs to 0.8; left alone, the next block would reach the
        // open half and move the cutoff.
        engine.setPhase(phase);
        engine.process(l.data(), r.data(), 4800, s);
    }
    // Float smoothing stops a few ulps short of its target; pin the blend so k shows exactly.
    EXPECT_NEAR(EngineAccess::filterBlend(engine), 1.0f, 1e-5);
    EngineAccess::setFilterBlend(engine, 1.0f);
    // The warm-up moved the phase on, so it is set once more for the sample that is measured.
    // Clearing the memory makes the output depend on k alone.
    engine.setPhase(phase);
    EngineAccess::setLowpass(engine, 0.0f);
    float x = 1.0f, y = 1.0f;
    engine.process(&x, &y, 1, s);
    return x;
}
} // namespace

TEST(EngineCutoff, isHeldBetweenThirtyHertzAndTheCeiling)
{
    Settings closed;
    closed.shape = 2; // SQUARE, closed in its second half
    closed.volume = 0.0f;
    closed.filter = 1.0f;
    closed.cutoff = 40.0f;
    // Fully closed, the sweep lowers 40 Hz by seven octaves to 40 / 128 = 0.31 Hz, so the floor of
    // 30 Hz takes over.
    EXPECT_NEAR(observedCoefficient(48000.0, closed, 0.6),
                quarn::lowpassCoefficient(30.0f, 48000.0), nearOne);

    Settings open = closed;
    open.filter = 0.5f;
    open.cutoff = 20000.0f;
    // Phase 0.1 lies in SQUARE's open half, where the sweep does not lower the cutoff. 20 000 Hz
    // then exceeds the ceiling of 0.45 times the sample rate, 19 845 Hz at 44.1 kHz.
    EXPECT_NEAR(observedCoefficient(44100.0, open, 0.1),
                quarn::lowpassCoefficient(19845.0f, 44100.0), nearOne);
    EXPECT_EQ(static_cast<float>(0.45 * 44100.0), 19845.0f);

    // Seven octaves below the base cutoff when fully closed. FILTER's smoothing stops a few ulps
    // short of 1, which moves the cutoff by well under 0.1 %.
    Settings sweep = closed;
    sweep.cutoff = 20000.0f;
    // 20 000 / 2^7 = 156.25 Hz lies between both limits, so this case shows the sweep itself. The
    // tolerance is 0.1 % of the expected coefficient.
    EXPECT_NEAR(observedCoefficient(48000.0, sweep, 0.6),
                quarn::lowpassCoefficient(156.25f, 48000.0), 0.001 * 0.0202453);
}

TEST(EngineCutoff, filterFadesInOverTheSmoothingTime)
{
    for (auto change : {0, 1})
    {
        auto engine = preparedEngine();
        Settings s;
        s.volume = 0.0f;
        // Either control alone brings the low-pass in, even a cutoff just 1 Hz below fully open.
        // It must fade in from 0 rather than switch, which would click.
        if (change == 0)
            s.filter = 0.3f;
        else
            s.cutoff = 19999.0f;
        std::vector<float> l(96, 0.5f), r(96, 0.5f);
        engine.process(l.data(), r.data(), 1, s);
        // The blend starts at 0 with a target of 1, so one step gives 0 + a * (1 - 0), exactly the
        // coefficient a.
        EXPECT_EQ(EngineAccess::filterBlend(engine), EngineAccess::smoothCoeff(engine));
        engine.process(l.data(), r.data(), 95, s);
        // 96 samples = 2 ms = one time constant: about 1 - 1/e of the way in.
        EXPECT_NEAR(EngineAccess::filterBlend(engine), 1.0 - std::exp(-1.0), 0.01);
    }
}

TEST(EnginePhase, firstSampleUsesThePhaseThatWasSet)
{
    struct Case
    {
        int shape;
        double phase;
        float target;
    };
    for (const auto& c : {Case{2, 0.6, 0.0f}, Case{2, 0.3, 1.0f}, Case{5, 0.9, 0.027268f}})
    {
        auto engine = preparedEngine();
        engine.setPhase(c.phase);
        Settings s;
        s.shape = c.shape;
        float l = 0.0f, r = 0.0f;
        engine.process(&l, &r, 1, s);
        const float a = EngineAccess::smoothCoeff(engine);
        // The smoothed shape value starts at 1 and takes one step towards the shape at the phase
        // just set. Had the phase moved on first, the target could differ; 0.9 * 8 = 7.2 selects
        // S&H step 7, 0.027268. Silent input is enough, as only the state is read.
        EXPECT_NEAR(EngineAccess::smoothShape(engine), 1.0f + a * (c.target - 1.0f), 1e-7)
            << c.phase;
    }
}

TEST(EngineRobustness, aNonFiniteSampleDoesNotSilenceWhatFollows)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (float poison : bad)
    {
        for (bool mono : {false, true})
        {
            // PUMP and GATE: the curves and the stepped shapes take different loops.
            for (auto [shape, filter] : {std::pair{0, 0.0f}, {0, 0.8f}, {3, 0.0f}, {3, 0.8f}})
            {
                auto engine = preparedEngine();
                Settings s;
                s.shape = shape;
                s.filter = filter;
                auto l = noise(2000, 11), r = noise(2000, 12);
                // The two sides are hit at different places, so each must recover by itself. The
                // bad sample may come out bad, but the very next one has to be finite: a filter
                // memory left at NaN would spoil all that follow.
                l[500] = poison;
                r[700] = poison;
                engine.process(l.data(), mono ? l.data() : r.data(), 2000, s);
                for (int i = 501; i < 2000; ++i)
                    ASSERT_TRUE(std::isfinite(l[i])) << i << " mono " << mono << " f " << filter;
                if (!mono)
                    for (int i = 701; i < 2000; ++i)
                        ASSERT_TRUE(std::isfinite(r[i])) << i << " filter " << filter;
                EXPECT_TRUE(std::isfinite(EngineAccess::lowpassLeft(engine)));
            }
        }
    }
}

TEST(EngineRobustness, unusableSampleRatesFallBackToFortyEightKilohertz)
{
    const double inf = std::numeric_limits<double>::infinity();
    // 1e-300 is positive and finite, so checking only for those two properties would let it
    // through and the phase increment would become enormous.
    for (double rate : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e-300})
    {
        auto engine = preparedEngine(rate);
        EXPECT_EQ(EngineAccess::smoothCoeff(engine), quarn::smoothingCoefficient(48000.0)) << rate;
        Settings s;
        s.filter = 1.0f;
        auto l = noise(1000, 13), r = noise(1000, 14);
        engine.process(l.data(), r.data(), 1000, s);
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << rate;
        // The phase increment must use the replacement rate as well, not just the smoothing
        // coefficient: 1000 samples of a 24 000 sample cycle.
        EXPECT_NEAR(engine.getPhase(), 1000.0 / 24000.0, 1e-12) << rate;
    }
}
