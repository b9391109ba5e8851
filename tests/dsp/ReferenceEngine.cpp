/*
 * Applies a tempo-synced shape to audio in place, as a volume dip with a moving low-pass and pan.
 * prepare derives the smoothing coefficient from the rate and resets the state, so it comes before
 * process and before any setPhase. For each sample, process turns the phase into a shape value,
 * smooths it with the settings, derives cutoff and gain, then filters, mixes and advances the
 * phase. Phase, smoothers and filter memories carry over between calls, so with unchanged settings
 * the block size does not affect the result.
 */
#include "ReferenceEngine.h"

#include <cmath>
#include <cstdint>

namespace quarn
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double minusTwoPi = -6.283185307179586;

// Hashes one of eight equal steps, so a step keeps the same level in every cycle. Phase 0.3 scales
// to 2.4, which is step 2.
float sampleAndHold(double phase) noexcept
{
    const double scaled = 8.0 * phase;
    // NaN fails the first comparison and lands on step 0; casting it, or a value too large for
    // int, would be undefined.
    const int step = scaled >= 0.0 ? (scaled < 8.0 ? static_cast<int>(scaled) : 7) : 0;
    std::uint32_t h = static_cast<std::uint32_t>(step) + 17u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return static_cast<float>(h & 0xFFFFu) / 65535.0f;
}

void keepFinite(float& memory, float input) noexcept
{
    // Without this reset, a NaN in the recursive filter would feed itself forever.
    if (!std::isfinite(memory))
        memory = std::isfinite(input) ? input : 0.0f;
}
} // namespace

float referenceShapeValue(int shape, double phase) noexcept
{
    switch (shape)
    {
    case 0:
        return static_cast<float>(1.0 - std::exp(phase * -7.0));
    case 1:
        return static_cast<float>(std::cos(phase * twoPi) * -0.5 + 0.5);
    case 2:
        return phase < 0.5 ? 1.0f : 0.0f;
    case 3:
        return phase < 0.25 ? 1.0f : 0.0f;
    case 4:
        return (phase < 0.25 || (phase >= 0.5 && phase < 0.625) || phase >= 0.875) ? 1.0f : 0.0f;
    default:
        return sampleAndHold(phase);
    }
}

void ReferenceEngine::prepare(double newSampleRate) noexcept
{
    sampleRate = (std::isfinite(newSampleRate) && newSampleRate >= 1.0) ? newSampleRate : 48000.0;
    // A 2 ms time constant: at 48000 Hz that is 96 samples and a coefficient of about 0.01036.
    smoothCoeff = static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * 0.002)));
    phase = 0.0;
    smoothShape = 1.0f;
    smoothVolume = 0.85f;
    smoothPan = 0.0f;
    smoothFilter = 0.0f;
    smoothCutoff = 20000.0f;
    smoothMix = 1.0f;
    filterBlend = 0.0f;
    lowpassLeft = 0.0f;
    lowpassRight = 0.0f;
}

void ReferenceEngine::process(float* left, float* right, int numSamples,
                              const Settings& settings) noexcept
{
    if (numSamples <= 0)
        return;

    // The negated test sends NaN to 30 as well.
    const double bpm = !(settings.bpm >= 30.0) ? 30.0 : settings.bpm > 300.0 ? 300.0 : settings.bpm;
    double inc = bpm / ((60.0 * sampleRate) * settings.cycleBeats);
    // A cycle of zero beats divides to infinity; a zero step holds the phase still instead.
    if (!std::isfinite(inc))
        inc = 0.0;
    const float ceiling = static_cast<float>(0.45 * sampleRate);
    const float filterTarget = (settings.filter > 0.0f || settings.cutoff < 20000.0f) ? 1.0f : 0.0f;
    const float a = smoothCoeff;
    // Both pointers on one buffer means one pass; a second would process the output again.
    const bool mono = left == right;

    for (int i = 0; i < numSamples; ++i)
    {
        const double phi = phase - std::floor(phase);
        const float s = referenceShapeValue(settings.shape, phi);

        smoothShape = smoothShape + a * (s - smoothShape);
        smoothVolume = smoothVolume + a * (settings.volume - smoothVolume);
        smoothPan = smoothPan + a * (settings.pan - smoothPan);
        smoothFilter = smoothFilter + a * (settings.filter - smoothFilter);
        smoothCutoff = smoothCutoff + a * (settings.cutoff - smoothCutoff);
        smoothMix = smoothMix + a * (settings.mix - smoothMix);

        const float open = 1.0f - smoothShape;
        // Up to seven octaves down: 20000 Hz with filter 1 and shape 0 gives 156.25 Hz.
        float fc = exp2f((smoothFilter * -7.0f) * open) * smoothCutoff;
        if (fc < 30.0f)
            fc = 30.0f;
        else if (fc > ceiling)
            fc = ceiling;
        const float k =
            static_cast<float>(1.0 - std::exp(static_cast<double>(fc) * minusTwoPi / sampleRate));

        filterBlend = filterBlend + a * (filterTarget - filterBlend);
        const float gain = 1.0f - smoothVolume * open;

        if (mono)
        {
            const float x = left[i];
            lowpassLeft = lowpassLeft + k * (x - lowpassLeft);
            const float filtered = x + (lowpassLeft - x) * filterBlend;
            const float wet = gain * filtered;
            left[i] = x + smoothMix * (wet - x);
            keepFinite(lowpassLeft, x);
        }
        else
        {
            // The shape swings the pan: at 1 it is the set pan, at 0 its mirror image.
            const float p = smoothPan * (2.0f * smoothShape - 1.0f);
            const float gainLeft = p > 0.0f ? 1.0f - p : 1.0f;
            const float gainRight = p < 0.0f ? 1.0f + p : 1.0f;

            const float xl = left[i];
            lowpassLeft = lowpassLeft + k * (xl - lowpassLeft);
            const float filteredLeft = xl + filterBlend * (lowpassLeft - xl);
            const float wetLeft = (filteredLeft * gain) * gainLeft;
            left[i] = xl + smoothMix * (wetLeft - xl);
            keepFinite(lowpassLeft, xl);

            const float xr = right[i];
            lowpassRight = lowpassRight + k * (xr - lowpassRight);
            const float filteredRight = xr + filterBlend * (lowpassRight - xr);
            const float wetRight = (filteredRight * gain) * gainRight;
            right[i] = xr + smoothMix * (wetRight - xr);
            keepFinite(lowpassRight, xr);
        }

        // Drops whole cycles: 0.9 plus 0.25 becomes 0.15.
        phase = (phase + inc) - std::floor(phase + inc);
    }
}
} // namespace quarn
