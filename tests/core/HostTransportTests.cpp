#include "core/HostTransport.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using quarn::HostTransport;

std::optional<quarn::TransportReport> report(std::optional<double> bpm, bool playing,
                                             std::optional<double> ppq)
{
    quarn::TransportReport info;
    info.hasTempo = bpm.has_value();
    info.bpm = bpm.value_or(0.0);
    info.playing = playing;
    info.hasPpq = ppq.has_value();
    info.ppq = ppq.value_or(0.0);
    return info;
}

// One block: a report, or none ({}) when the host said nothing.
HostTransport::Block feed(HostTransport& t, const std::optional<quarn::TransportReport>& r,
                          int numSamples, double fallbackBpm)
{
    return t.update(r ? &*r : nullptr, numSamples, fallbackBpm);
}
} // namespace

TEST(HostTransport, carriesOnFromTheLastPlayingReport)
{
    HostTransport t;
    t.prepare(48000.0);

    auto b = feed(t, report(90.0, true, 8.0), 480, 120.0);
    EXPECT_TRUE(b.locked);
    EXPECT_EQ(b.ppq, 8.0);
    EXPECT_EQ(b.bpm, 90.0);

    // 480 samples at 90 BPM and 48 kHz are 0.015 quarter notes; each silent block moves on.
    for (int block = 1; block <= 1000; ++block)
    {
        b = feed(t, {}, 480, 120.0);
        ASSERT_TRUE(b.locked);
        ASSERT_TRUE(b.hasTempo);
        EXPECT_EQ(b.bpm, 90.0);
        ASSERT_NEAR(b.ppq, 8.0 + 0.015 * block, 1e-9) << block;
    }
}

TEST(HostTransport, aNewReportReplacesAndAStopDrops)
{
    HostTransport t;
    t.prepare(44100.0);
    feed(t, report(120.0, true, 0.0), 441, 100.0);
    auto b = feed(t, report(140.0, true, 32.0), 441, 100.0);
    EXPECT_EQ(b.ppq, 32.0);
    b = feed(t, {}, 441, 100.0);
    EXPECT_NEAR(b.ppq, 32.0 + 441.0 / 44100.0 * 140.0 / 60.0, 1e-12);

    b = feed(t, report(140.0, false, 33.0), 441, 100.0);
    EXPECT_FALSE(b.locked);
    EXPECT_TRUE(b.hasTempo);
    b = feed(t, {}, 441, 100.0);
    EXPECT_FALSE(b.locked);
    EXPECT_FALSE(b.hasTempo);
}

TEST(HostTransport, withoutAHostTempoTheRunningTempoMovesThePosition)
{
    HostTransport t;
    t.prepare(48000.0);
    feed(t, report({}, true, 4.0), 24000, 120.0);
    const auto b = feed(t, {}, 24000, 60.0);
    EXPECT_TRUE(b.locked);
    EXPECT_FALSE(b.hasTempo);
    EXPECT_DOUBLE_EQ(b.ppq, 5.0); // half a second at 120 BPM

    // Manual BPM turned down while the host rolls on without a word: the position moves on at
    // the tempo the blocks now run at, or the phase would jump ahead at every block.
    EXPECT_DOUBLE_EQ(feed(t, {}, 24000, 60.0).ppq, 5.5); // half a second at 60 BPM
    EXPECT_DOUBLE_EQ(feed(t, {}, 24000, 60.0).ppq, 6.0);
}

TEST(HostTransport, neverPlayingMeansNothingToCarry)
{
    HostTransport t;
    t.prepare(48000.0);
    EXPECT_FALSE(feed(t, {}, 64, 120.0).locked);
    feed(t, report(120.0, true, 1.0), 64, 120.0);
    t.forget();
    EXPECT_FALSE(feed(t, {}, 64, 120.0).locked);
    feed(t, report(120.0, true, 1.0), 64, 120.0);
    t.prepare(48000.0);
    EXPECT_FALSE(feed(t, {}, 64, 120.0).locked);
}

// jalv reports tempo and playing, but its position in a form the LV2 wrapper does not read.
TEST(HostTransport, aPlayingTempoWithoutPositionIsCarriedWithoutLocking)
{
    HostTransport t;
    t.prepare(48000.0);
    auto b = feed(t, report(90.0, true, {}), 256, 120.0);
    EXPECT_FALSE(b.locked);
    EXPECT_EQ(b.bpm, 90.0);
    for (int block = 0; block < 100; ++block)
    {
        b = feed(t, {}, 256, 120.0);
        ASSERT_TRUE(b.hasTempo);
        ASSERT_EQ(b.bpm, 90.0);
        ASSERT_FALSE(b.locked);
    }
    // Playing without tempo or position leaves nothing to carry; a stop drops the tempo.
    feed(t, report({}, true, {}), 256, 120.0);
    EXPECT_FALSE(feed(t, {}, 256, 120.0).hasTempo);
    feed(t, report(90.0, true, {}), 256, 120.0);
    feed(t, report(90.0, false, {}), 256, 120.0);
    EXPECT_FALSE(feed(t, {}, 256, 120.0).hasTempo);
}
