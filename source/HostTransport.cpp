#include "HostTransport.h"

#include <cmath>

void HostTransport::prepare(double newSampleRate) noexcept
{
    sampleRate = (std::isfinite(newSampleRate) && newSampleRate >= 1.0) ? newSampleRate : 48000.0;
    carrying = false;
}

HostTransport::Block HostTransport::update(
    const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int numSamples,
    double fallbackBpm) noexcept
{
    Block block;
    const auto blockLength = static_cast<std::int64_t>(std::max(0, numSamples));

    if (!position.hasValue())
    {
        if (!carrying)
            return block;

        block.hasTempo = carriedHasTempo;
        block.bpm = carriedBpm;
        block.locked = true;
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
    if (position->getIsPlaying() && ppq.hasValue() && std::isfinite(*ppq))
    {
        block.locked = true;
        block.ppq = *ppq;

        carrying = true;
        carriedHasTempo = block.hasTempo;
        carriedBpm = block.bpm;
        anchorPpq = *ppq;
        anchorRate = (block.hasTempo ? block.bpm : fallbackBpm) / (60.0 * sampleRate);
        samplesSinceAnchor = blockLength;
    }
    else
    {
        carrying = false;
    }
    return block;
}
