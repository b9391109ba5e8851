#pragma once

#include <cstdint>

namespace quarn
{
// What a host said about its transport for one block; a missing item is absent, not zero.
struct TransportReport
{
    bool hasTempo = false;
    double bpm = 0.0;
    bool playing = false;
    bool hasPpq = false;
    double ppq = 0.0; // musical position in quarter notes
};

// Turns the host's transport reports into the tempo and musical position to follow.
//
// Some hosts (LV2 hosts among them) only report a position in blocks where it changed, which they
// do when the transport changes rather than every cycle. While the host last said it was playing,
// a block without a report carries on from the last report, advanced by the samples processed
// since; a report replaces it and a stopped transport drops it. A playing report with a tempo but
// no position carries on its tempo alone.
class HostTransport
{
public:
    struct Block
    {
        bool hasTempo = false; // a usable host tempo was reported (or carried on)
        double bpm = 0.0;
        bool locked = false; // a playing host position in quarter notes is known
        double ppq = 0.0;
    };

    void prepare(double sampleRate) noexcept;
    void forget() noexcept { carrying = false; }

    // report is null for a block the host said nothing about; fallbackBpm is the tempo the block
    // runs at when the host gives none.
    Block update(const TransportReport* report, int numSamples, double fallbackBpm) noexcept;

private:
    double quartersPerSample(double bpm) const noexcept { return bpm / (60.0 * sampleRate); }

    double sampleRate = 48000.0;
    bool carrying = false;
    bool carriedHasTempo = false;
    bool carriedHasPpq = false; // the last report had a position; else only its tempo is carried
    double carriedBpm = 0.0;    // host tempo of the last report, if it had one
    double anchorPpq = 0.0;     // position of the last report
    double anchorRate = 0.0;    // quarter notes per sample since that report
    std::int64_t samplesSinceAnchor = 0;
};
} // namespace quarn
