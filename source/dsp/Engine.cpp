#include "Engine.h"

#include <cmath>

namespace quarn
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double smoothingSeconds = 0.002;   // 2 ms one-pole time constant for every control
constexpr double fallbackSampleRate = 48000; // used when a host hands us a rate we cannot run at
constexpr double minBpm = 30.0;
constexpr double maxBpm = 300.0;
constexpr float minCutoffHz = 30.0f;
constexpr double ceilingRatio = 0.45;   // cutoff ceiling: keeps the pole well under Nyquist
constexpr float octavesOfSweep = -7.0f; // FILTER 1 sweeps seven octaves down
constexpr float transparentCutoff = 20000.0f;

// lowbias32 integer hash of the step number; the +17 picks a pleasant sequence.
inline float sampleAndHold(double phase) noexcept
{
    const double scaled = 8.0 * phase;
    // The comparison also sends NaN to step 0, so no caller can hit an undefined int conversion.
    const int step = scaled >= 0.0 ? (scaled < 8.0 ? static_cast<int>(scaled) : 7) : 0;
    std::uint32_t h = static_cast<std::uint32_t>(step) + 17u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return static_cast<float>(h & 0xFFFFu) / 65535.0f;
}

// A memory that went non-finite (NaN or Inf input) would otherwise stay poisoned for good.
inline void keepFinite(float& memory, float input) noexcept
{
    if (!std::isfinite(memory))
        memory = std::isfinite(input) ? input : 0.0f;
}
} // namespace

float smoothingCoefficient(double sampleRate) noexcept
{
    return static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * smoothingSeconds)));
}

float shapeValue(int shape, double phase) noexcept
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

void Engine::prepare(double newSampleRate) noexcept
{
    // A zero, negative, sub-hertz or non-finite rate would divide by zero or poison the phase.
    sampleRate = (std::isfinite(newSampleRate) && newSampleRate >= 1.0) ? newSampleRate
                                                                         : fallbackSampleRate;
    smoothCoeff = smoothingCoefficient(sampleRate);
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

void Engine::process(float* left, float* right, int numSamples, const Settings& settings) noexcept
{
    if (numSamples <= 0)
        return;

    // Written so that a NaN tempo lands on the slow end instead of poisoning the phase.
    const double bpm = !(settings.bpm >= minBpm) ? minBpm
                       : settings.bpm > maxBpm   ? maxBpm
                                                 : settings.bpm;
    double inc = bpm / ((60.0 * sampleRate) * settings.cycleBeats);
    if (!std::isfinite(inc))
        inc = 0.0;
    const float ceiling = static_cast<float>(ceilingRatio * sampleRate);
    const float filterTarget =
        (settings.filter > 0.0f || settings.cutoff < transparentCutoff) ? 1.0f : 0.0f;
    const float a = smoothCoeff;
    const bool mono = left == right;

    for (int i = 0; i < numSamples; ++i)
    {
        const double phi = phase - std::floor(phase);
        const float s = shapeValue(settings.shape, phi);

        smoothShape = smoothShape + a * (s - smoothShape);
        smoothVolume = smoothVolume + a * (settings.volume - smoothVolume);
        smoothPan = smoothPan + a * (settings.pan - smoothPan);
        smoothFilter = smoothFilter + a * (settings.filter - smoothFilter);
        smoothCutoff = smoothCutoff + a * (settings.cutoff - smoothCutoff);
        smoothMix = smoothMix + a * (settings.mix - smoothMix);

        const float open = 1.0f - smoothShape;
        float fc = exp2f((smoothFilter * octavesOfSweep) * open) * smoothCutoff;
        if (fc < minCutoffHz)
            fc = minCutoffHz;
        else if (fc > ceiling)
            fc = ceiling;
        const float k = lowpassCoefficient(fc, sampleRate);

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

        phase = (phase + inc) - std::floor(phase + inc);
    }
}

} // namespace quarn
