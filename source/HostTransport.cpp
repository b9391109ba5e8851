/*
 * Gives each audio block a tempo and beat position from the host's report, and bridges blocks for
 * which the host reports nothing. While the host plays, update() stores the reported values as an
 * anchor, and a block without a report extrapolates from it. A stopped host or a call to prepare()
 * ends this, and blocks without a report then get a default Block.
 */
#include "HostTransport.h"

#include <cmath>

void HostTransport::prepare(double newSampleRate) noexcept
{
    // The rate is a divisor in anchorRate, so zero, negative and non-finite values must not get
    // through.
    sampleRate = (std::isfinite(newSampleRate) && newSampleRate >= 1.0) ? newSampleRate : 48000.0;
    carrying = false;
}

HostTransport::Block
HostTransport::update(const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                      int numSamples, double fallbackBpm) noexcept
{
    Block block;
    const auto blockLength = static_cast<std::int64_t>(std::max(0, numSamples));

    if (!position.hasValue())
    {
        if (!carrying)
            return block;

        block.hasTempo = carriedHasTempo;
        block.bpm = carriedBpm;
        block.locked = carriedHasPpq;
        block.ppq = anchorPpq + static_cast<double>(samplesSinceAnchor) * anchorRate;
        samplesSinceAnchor += blockLength;
        return block;
    }

    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite(*bpm) && *bpm > 0.0)
    {
        block.hasTempo = true;
        block.bpm = *bpm;
    }

    const auto ppq = position->getPpqPosition();
    const bool hasPpq = ppq.hasValue() && std::isfinite(*ppq);
    if (position->getIsPlaying())
    {
        // Some hosts (jalv among them) report tempo and playing but a position the wrapper cannot
        // read; their tempo is still carried on, the phase then runs free.
        block.locked = hasPpq;
        block.ppq = hasPpq ? *ppq : 0.0;

        carrying = hasPpq || block.hasTempo;
        carriedHasTempo = block.hasTempo;
        carriedBpm = block.bpm;
        carriedHasPpq = hasPpq;
        anchorPpq = block.ppq;
        // Quarter notes per sample: 120 bpm at 48000 Hz gives 1/24000, so 480 samples advance ppq
        // by 0.02.
        anchorRate = (block.hasTempo ? block.bpm : fallbackBpm) / (60.0 * sampleRate);
        // The anchor is this block's start, so the next block begins one block length after it.
        samplesSinceAnchor = blockLength;
    }
    else
    {
        carrying = false;
    }
    return block;
}
