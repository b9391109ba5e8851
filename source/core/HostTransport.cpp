#include "core/HostTransport.h"

#include <algorithm>
#include <cmath>

namespace quarn
{
void HostTransport::prepare(double newSampleRate) noexcept
{
    sampleRate = (std::isfinite(newSampleRate) && newSampleRate >= 1.0) ? newSampleRate : 48000.0;
    carrying = false;
}

HostTransport::Block HostTransport::update(const TransportReport* report, int numSamples,
                                           double fallbackBpm) noexcept
{
    Block block;
    const auto blockLength = static_cast<std::int64_t>(std::max(0, numSamples));

    if (report == nullptr)
    {
        if (!carrying)
            return block;

        // Without a host tempo the position moves at the tempo the blocks run at, which the user
        // may change between reports: carry on from where the old tempo got to.
        const double runningRate = quartersPerSample(fallbackBpm);
        if (!carriedHasTempo && runningRate != anchorRate)
        {
            anchorPpq += static_cast<double>(samplesSinceAnchor) * anchorRate;
            anchorRate = runningRate;
            samplesSinceAnchor = 0;
        }
        block.hasTempo = carriedHasTempo;
        block.bpm = carriedBpm;
        block.locked = carriedHasPpq;
        block.ppq = anchorPpq + static_cast<double>(samplesSinceAnchor) * anchorRate;
        samplesSinceAnchor += blockLength;
        return block;
    }

    if (report->hasTempo && std::isfinite(report->bpm) && report->bpm > 0.0)
    {
        block.hasTempo = true;
        block.bpm = report->bpm;
    }

    const bool hasPpq = report->hasPpq && std::isfinite(report->ppq);
    if (report->playing)
    {
        // Some hosts report tempo and playing but no position; their tempo is still carried on,
        // the phase then runs free.
        block.locked = hasPpq;
        block.ppq = hasPpq ? report->ppq : 0.0;

        carrying = hasPpq || block.hasTempo;
        carriedHasTempo = block.hasTempo;
        carriedBpm = block.bpm;
        carriedHasPpq = hasPpq;
        anchorPpq = block.ppq;
        anchorRate = quartersPerSample(block.hasTempo ? block.bpm : fallbackBpm);
        samplesSinceAnchor = blockLength;
    }
    else
    {
        carrying = false;
    }
    return block;
}
} // namespace quarn
