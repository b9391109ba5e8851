#include "Engine.h"

#include <cmath>

#include <emmintrin.h>

// Every shortcut below repeats the per-sample arithmetic exactly (same IEEE operations, same
// order, per element); the literal per-sample version in the tests is the yardstick, to the bit.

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
constexpr int holdSteps = 8; // S&H steps per cycle

enum ShapeIndex
{
    pump,
    sine,
    square,
    gate,
    trance,
    sampleAndHold
};

// lowbias32 integer hash of the step number; the +17 picks a pleasant sequence.
constexpr float holdValue(std::uint32_t step)
{
    std::uint32_t h = step + 17u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return static_cast<float>(h & 0xFFFFu) / 65535.0f;
}

constexpr float holdTable[holdSteps] = {holdValue(0), holdValue(1), holdValue(2), holdValue(3),
                                        holdValue(4), holdValue(5), holdValue(6), holdValue(7)};

inline int holdStep(double phase) noexcept
{
    const double scaled = 8.0 * phase;
    // The comparison also sends NaN to step 0, so no caller can hit an undefined int conversion.
    return scaled >= 0.0 ? (scaled < 8.0 ? static_cast<int>(scaled) : 7) : 0;
}

template <int shape> inline float shapeAt(double phase) noexcept
{
    if constexpr (shape == pump)
        return static_cast<float>(1.0 - std::exp(phase * -7.0));
    else if constexpr (shape == sine)
        return static_cast<float>(std::cos(phase * twoPi) * -0.5 + 0.5);
    else if constexpr (shape == square)
        return phase < 0.5 ? 1.0f : 0.0f;
    else if constexpr (shape == gate)
        return phase < 0.25 ? 1.0f : 0.0f;
    else if constexpr (shape == trance)
        return (phase < 0.25 || (phase >= 0.5 && phase < 0.625) || phase >= 0.875) ? 1.0f : 0.0f;
    else
        return holdTable[holdStep(phase)];
}

// x - floor(x), without the library call in the usual case of a phase inside the cycle, where
// floor gives +0 and the difference is x itself. Zero takes the long way so -0 still becomes +0.
inline double fraction(double x) noexcept
{
    return (x > 0.0 && x < 1.0) ? x : x - std::floor(x);
}

// A memory that went non-finite (NaN or Inf input) would otherwise stay poisoned for good.
inline void keepFinite(float& memory, float input) noexcept
{
    if (__builtin_expect(!std::isfinite(memory), 0))
        memory = std::isfinite(input) ? input : 0.0f;
}

inline bool sameBits(__m128 a, __m128 b) noexcept
{
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b))) == 0xFFFF;
}

// One smoothing step for four values at once: x + a * (target - x), per lane.
inline __m128 smoothed(__m128 x, __m128 target, __m128 a) noexcept
{
    return _mm_add_ps(x, _mm_mul_ps(a, _mm_sub_ps(target, x)));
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
    case pump:
        return shapeAt<pump>(phase);
    case sine:
        return shapeAt<sine>(phase);
    case square:
        return shapeAt<square>(phase);
    case gate:
        return shapeAt<gate>(phase);
    case trance:
        return shapeAt<trance>(phase);
    default:
        return shapeAt<sampleAndHold>(phase);
    }
}

void Engine::prepare(double newSampleRate) noexcept
{
    // A zero, negative, sub-hertz or non-finite rate would divide by zero or poison the phase.
    sampleRate =
        (std::isfinite(newSampleRate) && newSampleRate >= 1.0) ? newSampleRate : fallbackSampleRate;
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
    // The low-pass coefficient depends on the rate.
    cachedSweepArgument = std::numeric_limits<float>::quiet_NaN();
    cachedCutoff = std::numeric_limits<float>::quiet_NaN();
}

void Engine::process(float* left, float* right, int numSamples, const Settings& settings) noexcept
{
    if (numSamples <= 0)
        return;

    const bool stereo = left != right;
    switch (settings.shape)
    {
    case pump:
        return stereo ? run<pump, true>(left, right, numSamples, settings)
                      : run<pump, false>(left, right, numSamples, settings);
    case sine:
        return stereo ? run<sine, true>(left, right, numSamples, settings)
                      : run<sine, false>(left, right, numSamples, settings);
    case square:
        return stereo ? run<square, true>(left, right, numSamples, settings)
                      : run<square, false>(left, right, numSamples, settings);
    case gate:
        return stereo ? run<gate, true>(left, right, numSamples, settings)
                      : run<gate, false>(left, right, numSamples, settings);
    case trance:
        return stereo ? run<trance, true>(left, right, numSamples, settings)
                      : run<trance, false>(left, right, numSamples, settings);
    default:
        return stereo ? run<sampleAndHold, true>(left, right, numSamples, settings)
                      : run<sampleAndHold, false>(left, right, numSamples, settings);
    }
}

template <int shape, bool stereo>
void Engine::run(float* left, float* right, int numSamples, const Settings& settings) noexcept
{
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

    // Lanes: shape, volume, pan, filter | cutoff, mix, filter blend, unused.
    const __m128 a = _mm_set1_ps(smoothCoeff);
    __m128 controls = _mm_setr_ps(smoothShape, smoothVolume, smoothPan, smoothFilter);
    __m128 controlTargets = _mm_setr_ps(0.0f, settings.volume, settings.pan, settings.filter);
    __m128 levels = _mm_setr_ps(smoothCutoff, smoothMix, filterBlend, 0.0f);
    const __m128 levelTargets = _mm_setr_ps(settings.cutoff, settings.mix, filterTarget, 0.0f);

    // A smoothing step that returns its input bit for bit returns it again for as long as the
    // targets stay the same: the values are settled and the step (and all that derives from them)
    // can be skipped.
    bool controlsSettled = false;
    bool levelsSettled = false;
    float lastTarget = 0.0f;

    double ph = phase;
    float lpLeft = lowpassLeft;
    float lpRight = lowpassRight;
    float sweepArgument = cachedSweepArgument;
    float sweep = cachedSweep;
    float cutoffHz = cachedCutoff;
    float k = cachedLowpass;
    float gain = 1.0f, gainLeft = 1.0f, gainRight = 1.0f, mix = 1.0f, blend = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float target = shapeAt<shape>(fraction(ph));

        const bool controlsMove = !controlsSettled || !(target == lastTarget);
        if (controlsMove)
        {
            controlTargets = _mm_move_ss(controlTargets, _mm_set_ss(target));
            const __m128 next = smoothed(controls, controlTargets, a);
            controlsSettled = sameBits(next, controls);
            controls = next;
            lastTarget = target;
        }
        const bool levelsMove = !levelsSettled;
        if (levelsMove)
        {
            const __m128 next = smoothed(levels, levelTargets, a);
            levelsSettled = sameBits(next, levels);
            levels = next;
        }

        if (controlsMove || levelsMove)
        {
            alignas(16) float c[4];
            alignas(16) float l[4];
            _mm_store_ps(c, controls);
            _mm_store_ps(l, levels);
            const float open = 1.0f - c[0];

            const float argument = (c[3] * octavesOfSweep) * open;
            if (!(argument == sweepArgument))
            {
                sweepArgument = argument;
                sweep = exp2f(argument);
            }
            float fc = sweep * l[0];
            if (fc < minCutoffHz)
                fc = minCutoffHz;
            else if (fc > ceiling)
                fc = ceiling;
            if (!(fc == cutoffHz))
            {
                cutoffHz = fc;
                k = lowpassCoefficient(fc, sampleRate);
            }

            gain = 1.0f - c[1] * open;
            mix = l[1];
            blend = l[2];
            if constexpr (stereo)
            {
                const float p = c[2] * (2.0f * c[0] - 1.0f);
                gainLeft = p > 0.0f ? 1.0f - p : 1.0f;
                gainRight = p < 0.0f ? 1.0f + p : 1.0f;
            }
        }

        if constexpr (stereo)
        {
            const float xl = left[i];
            lpLeft = lpLeft + k * (xl - lpLeft);
            const float filteredLeft = xl + blend * (lpLeft - xl);
            const float wetLeft = (filteredLeft * gain) * gainLeft;
            left[i] = xl + mix * (wetLeft - xl);
            keepFinite(lpLeft, xl);

            const float xr = right[i];
            lpRight = lpRight + k * (xr - lpRight);
            const float filteredRight = xr + blend * (lpRight - xr);
            const float wetRight = (filteredRight * gain) * gainRight;
            right[i] = xr + mix * (wetRight - xr);
            keepFinite(lpRight, xr);
        }
        else
        {
            const float x = left[i];
            lpLeft = lpLeft + k * (x - lpLeft);
            const float filtered = x + (lpLeft - x) * blend;
            const float wet = gain * filtered;
            left[i] = x + mix * (wet - x);
            keepFinite(lpLeft, x);
        }

        ph = fraction(ph + inc);
    }

    alignas(16) float c[4];
    alignas(16) float l[4];
    _mm_store_ps(c, controls);
    _mm_store_ps(l, levels);
    smoothShape = c[0];
    smoothVolume = c[1];
    smoothPan = c[2];
    smoothFilter = c[3];
    smoothCutoff = l[0];
    smoothMix = l[1];
    filterBlend = l[2];
    phase = ph;
    lowpassLeft = lpLeft;
    if constexpr (stereo)
        lowpassRight = lpRight;
    cachedSweepArgument = sweepArgument;
    cachedSweep = sweep;
    cachedCutoff = cutoffHz;
    cachedLowpass = k;
}

} // namespace quarn
