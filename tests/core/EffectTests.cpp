#include "core/Effect.h"
#include "core/DenormalGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace quarn;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TransportReport playing(double bpm, double ppq)
{
    TransportReport r;
    r.hasTempo = true;
    r.bpm = bpm;
    r.playing = true;
    r.hasPpq = true;
    r.ppq = ppq;
    return r;
}

ParamValues withRate(int rate)
{
    auto values = defaultValues();
    values[rateParam] = static_cast<float>(rate);
    return values;
}

std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (auto& x : v)
        x = d(rng);
    return v;
}
} // namespace

TEST(Effect, rawValuesAreHeldInsideTheirRanges)
{
    auto v = defaultValues();
    v[shapeParam] = 7.9f;
    v[rateParam] = notANumber;
    v[volumeParam] = inf;
    v[panParam] = -1.0f;
    v[filterParam] = notANumber;
    v[cutoffParam] = 1e9f;
    v[mixParam] = -inf;
    v[tempoParam] = 5.0f;
    auto s = Effect::settingsFor(v);
    EXPECT_EQ(s.shape, 5);
    EXPECT_EQ(s.cycleBeats, 4.0); // a NaN index lands on the first rate
    EXPECT_EQ(s.volume, 1.0f);
    EXPECT_EQ(s.pan, 0.0f);
    EXPECT_EQ(s.filter, 0.0f);
    EXPECT_EQ(s.cutoff, 20000.0f);
    EXPECT_EQ(s.mix, 0.0f);
    EXPECT_EQ(s.bpm, 30.0);

    v[shapeParam] = 2.99f; // truncated, not rounded
    v[rateParam] = 7.5f;
    s = Effect::settingsFor(v);
    EXPECT_EQ(s.shape, 2);
    EXPECT_EQ(s.cycleBeats, 1.0 / 3.0);
}

TEST(Effect, aPlayingHostPositionSetsThePhaseBeforeTheBlock)
{
    struct Case
    {
        double ppq;
        int rate;
        double phase;
    };
    const Case cases[] = {
        {10.5, 0, 0.625}, // one bar is four beats
        {-0.25, 2, 0.75}, // a count-in lands inside the cycle too
        {3.0, 3, 0.0},    // on the grid
        {0.5, 7, 0.5},    // a triplet eighth is a third of a beat
    };
    for (const auto& c : cases)
    {
        Effect effect;
        effect.prepare(sampleRate);
        const auto report = playing(128.0, c.ppq);
        const auto shown = effect.process(nullptr, nullptr, 0, withRate(c.rate), {true, &report});
        EXPECT_NEAR(effect.getPhase(), c.phase, 1e-12) << c.ppq;
        EXPECT_TRUE(shown.locked);
        EXPECT_EQ(shown.bpm, 128.0f);
    }
}

// The engine runs no faster than 300 BPM and no slower than 30; a locked block must still move at
// the host's pace, or the next report drags the cycle back into place every block.
TEST(Effect, aLockedCycleKeepsTheHostsPaceBeyondTheEnginesTempoRange)
{
    constexpr int blockSize = 1024;
    for (const double bpm : {20.0, 90.0, 400.0})
    {
        Effect effect;
        effect.prepare(sampleRate);
        const auto report = playing(bpm, 0.0);
        std::vector<float> block(blockSize, 0.5f);
        const auto shown =
            effect.process(block.data(), block.data(), blockSize, withRate(3), {true, &report});
        // Rate 3 is an eighth: half a beat a cycle.
        const double expected = std::fmod(blockSize * bpm / (60.0 * sampleRate) / 0.5, 1.0);
        EXPECT_NEAR(effect.getPhase(), expected, 1e-9) << bpm;
        EXPECT_EQ(shown.bpm, static_cast<float>(bpm));
    }
}

TEST(Effect, followsTheHostOnlyAsFarAsItReports)
{
    struct Case
    {
        const char* what;
        bool hostOn;
        bool present;
        bool reports;
        TransportReport report;
        float bpm;
        bool locked;
    };
    TransportReport stopped;
    stopped.hasTempo = true;
    stopped.bpm = 90.0;
    TransportReport zeroTempo = playing(0.0, 1.0);
    TransportReport nanTempo = playing(std::nan(""), std::nan(""));
    TransportReport fast = playing(400.0, 2.0);
    const Case cases[] = {
        {"no host to follow", true, false, false, {}, 120.0f, false},
        {"host sync off", false, true, true, playing(90.0, 1.0), 120.0f, false},
        {"a host that said nothing yet", true, true, false, {}, 120.0f, false},
        {"a stopped host's tempo", true, true, true, stopped, 90.0f, false},
        {"a zero tempo", true, true, true, zeroTempo, 120.0f, true},
        {"a tempo and position that are not numbers", true, true, true, nanTempo, 120.0f, false},
        {"a tempo beyond the engine's", true, true, true, fast, 400.0f, true},
    };
    for (const auto& c : cases)
    {
        Effect effect;
        effect.prepare(sampleRate);
        auto values = defaultValues();
        values[hostParam] = c.hostOn ? 1.0f : 0.0f;
        HostView view;
        if (Effect::followsHost(values) && c.present)
            view = {true, c.reports ? &c.report : nullptr};
        std::vector<float> block(64, 0.5f);
        const auto shown = effect.process(block.data(), block.data(), 64, values, view);
        EXPECT_EQ(shown.bpm, c.bpm) << c.what;
        EXPECT_EQ(shown.locked, c.locked) << c.what;
    }
}

// The tempo moves in hundredths, which a float parameter holds only near: 97.3 as 97.2999954, a
// cycle that strays off 97.3's grid by 8 samples an hour at 48 kHz.
TEST(Effect, theManualTempoIsTheHundredthTheParameterHolds)
{
    for (const float typed : {97.3f, 128.08f, 140.01f, 299.99f, 30.0f, 120.0f, 300.0f})
    {
        auto values = defaultValues();
        values[tempoParam] = legalValue(params[tempoParam], typed); // as every format holds it
        EXPECT_EQ(Effect::settingsFor(values).bpm, std::round(typed * 100.0) / 100.0) << typed;
    }
}

// Ten minutes free at 128.08 BPM, the tempo whose float is farthest off: the cycle ends where
// exact arithmetic puts it. The float tempo left it 3 samples behind; the phase's own rounding
// adds up to well under a thousandth of a sample.
TEST(Effect, aFreeCycleStaysOnItsTempoGridOverLongStretches)
{
    constexpr int blockSize = 4800;
    constexpr std::int64_t tempoHundredths = 12808;
    constexpr std::int64_t samples = 10 * 60 * 48000;
    auto values = withRate(2); // a beat a cycle
    values[shapeParam] = 2;
    values[hostParam] = 0;
    values[tempoParam] = legalValue(params[tempoParam], 128.08f);
    Effect effect;
    effect.prepare(sampleRate);
    std::vector<float> block(blockSize);
    for (std::int64_t done = 0; done < samples; done += blockSize)
        effect.process(block.data(), block.data(), blockSize, values, {});

    // Cycles run: samples * tempoHundredths / perCycle, its fraction worked out in integers.
    constexpr std::int64_t perCycle = 100 * 60 * 48000;
    const double exact =
        static_cast<double>(samples * tempoHundredths % perCycle) / static_cast<double>(perCycle);
    const double cycleSamples =
        static_cast<double>(perCycle) / static_cast<double>(tempoHundredths);
    double off = effect.getPhase() - exact;
    off -= std::round(off);
    EXPECT_NEAR(off * cycleSamples, 0.0, 1e-3);
}

TEST(Effect, processesLikeTheEngineGivenTheSettingsItDerives)
{
    for (const bool stereo : {true, false})
    {
        Effect effect;
        effect.prepare(sampleRate);
        Engine engine;
        engine.prepare(sampleRate);
        auto values = defaultValues();
        values[shapeParam] = 1;
        values[panParam] = 0.7f;
        values[filterParam] = 0.4f;
        values[cutoffParam] = 3000;
        values[mixParam] = 0.8f;
        values[hostParam] = 0;
        auto left = noise(1000, 1), right = noise(1000, 2);
        auto expectedLeft = left, expectedRight = right;
        float* r = stereo ? right.data() : left.data();
        float* er = stereo ? expectedRight.data() : expectedLeft.data();
        const auto shown = effect.process(left.data(), r, 1000, values, {});
        engine.process(expectedLeft.data(), er, 1000, Effect::settingsFor(values));
        EXPECT_EQ(left, expectedLeft);
        EXPECT_EQ(right, expectedRight);
        EXPECT_EQ(shown.phase, static_cast<float>(engine.getPhase()));
        EXPECT_FALSE(shown.locked);
    }
}

// Denormals are flushed while a block runs, whatever the host's thread does, and the thread gets
// its own setting back afterwards.
TEST(Effect, flushesDenormalsOnlyWhileProcessing)
{
    if (DenormalGuard::flushBits == 0)
        GTEST_SKIP() << "no flush-to-zero control on this processor";
    const auto original = DenormalGuard::read();
    for (const bool threadFlushes : {false, true})
    {
        DenormalGuard::write(threadFlushes ? original | DenormalGuard::flushBits
                                           : original & ~DenormalGuard::flushBits);
        const auto threadState = DenormalGuard::read();

        Effect effect;
        effect.prepare(sampleRate);
        std::vector<float> left(64, 1.0e-40f), right(64, 1.0e-40f);
        effect.process(left.data(), right.data(), 64, defaultValues(), {});
        const auto after = DenormalGuard::read();
        DenormalGuard::write(original);

        // Read as zeros, denormal input can only come out as zeros.
        for (std::size_t i = 0; i < 64; ++i)
        {
            ASSERT_EQ(left[i], 0.0f) << "thread flushes " << threadFlushes;
            ASSERT_EQ(right[i], 0.0f) << "thread flushes " << threadFlushes;
        }
        // x86 keeps sticky exception flags in its low six bits, which any arithmetic may raise.
        constexpr DenormalGuard::Bits stickyFlags = sizeof(DenormalGuard::Bits) == 4 ? 0x3F : 0;
        EXPECT_EQ(after & ~stickyFlags, threadState & ~stickyFlags)
            << "thread flushes " << threadFlushes;
    }
}

// Values usually repeat from block to block; each change must still reach the very next block.
TEST(Effect, everyChangedValueReachesTheNextBlock)
{
    Effect effect;
    effect.prepare(sampleRate);
    Engine engine;
    engine.prepare(sampleRate);
    std::mt19937 rng(5);
    auto values = defaultValues();
    values[hostParam] = 0.0f;
    for (int block = 0; block < 200; ++block)
    {
        if (block % 3 != 0)
        {
            const auto index = static_cast<std::size_t>(rng() % numParams);
            const auto& info = params[index];
            values[index] =
                info.start + (info.end - info.start) * static_cast<float>(rng() % 100) / 99.0f;
        }
        auto left = noise(64, static_cast<unsigned>(block)), right = noise(64, 99u + block);
        auto expectedLeft = left, expectedRight = right;
        const auto shown = effect.process(left.data(), right.data(), 64, values, {});
        auto settings = Effect::settingsFor(values);
        engine.process(expectedLeft.data(), expectedRight.data(), 64, settings);
        ASSERT_EQ(left, expectedLeft) << "block " << block;
        ASSERT_EQ(right, expectedRight) << "block " << block;
        if (!Effect::followsHost(values))
            ASSERT_EQ(shown.bpm, static_cast<float>(settings.bpm)) << "block " << block;
    }
}
