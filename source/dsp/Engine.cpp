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

// One frame of the audio path; the low-pass memories are state, updated whatever the blend.
template <bool stereo>
inline void processFrame(float* l, float* r, int i, float k, float blend, float gain,
                         float gainLeft, float gainRight, float mix, float& lpLeft,
                         float& lpRight) noexcept
{
    if constexpr (stereo)
    {
        const float xl = l[i];
        lpLeft = lpLeft + k * (xl - lpLeft);
        const float filteredLeft = xl + blend * (lpLeft - xl);
        const float wetLeft = (filteredLeft * gain) * gainLeft;
        l[i] = xl + mix * (wetLeft - xl);
        keepFinite(lpLeft, xl);

        const float xr = r[i];
        lpRight = lpRight + k * (xr - lpRight);
        const float filteredRight = xr + blend * (lpRight - xr);
        const float wetRight = (filteredRight * gain) * gainRight;
        r[i] = xr + mix * (wetRight - xr);
        keepFinite(lpRight, xr);
    }
    else
    {
        (void)r;
        (void)gainLeft;
        (void)gainRight;
        (void)lpRight;
        const float x = l[i];
        lpLeft = lpLeft + k * (x - lpLeft);
        const float filtered = x + (lpLeft - x) * blend;
        const float wet = gain * filtered;
        l[i] = x + mix * (wet - x);
        keepFinite(lpLeft, x);
    }
}

// The per-sample controls of the stereo path as vectors: shared values in every lane, the two
// balance gains in the left and right lanes.
struct StereoControls
{
    __m128 k, blend, gain, sides, mix;

    StereoControls() = default;
    StereoControls(float k_, float blend_, float gain_, float gainLeft, float gainRight,
                   float mix_) noexcept
        : k(_mm_set1_ps(k_)), blend(_mm_set1_ps(blend_)), gain(_mm_set1_ps(gain_)),
          sides(_mm_setr_ps(gainLeft, gainRight, 0.0f, 0.0f)), mix(_mm_set1_ps(mix_))
    {
    }
};

// processFrame's stereo arithmetic, operation for operation, in lanes 0 (left) and 1 (right).
inline void processStereoFrame(float* l, float* r, const StereoControls& c, __m128& lp) noexcept
{
    const __m128 x = _mm_unpacklo_ps(_mm_load_ss(l), _mm_load_ss(r));
    lp = _mm_add_ps(lp, _mm_mul_ps(c.k, _mm_sub_ps(x, lp)));
    const __m128 filtered = _mm_add_ps(x, _mm_mul_ps(c.blend, _mm_sub_ps(lp, x)));
    const __m128 wet = _mm_mul_ps(_mm_mul_ps(filtered, c.gain), c.sides);
    const __m128 out = _mm_add_ps(x, _mm_mul_ps(c.mix, _mm_sub_ps(wet, x)));
    _mm_store_ss(l, out);
    _mm_store_ss(r, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));

    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128i lpExponent = _mm_and_si128(_mm_castps_si128(lp), exponent);
    if (__builtin_expect((_mm_movemask_epi8(_mm_cmpeq_epi32(lpExponent, exponent)) & 0xFF) != 0, 0))
    {
        alignas(16) float m[4];
        alignas(16) float in[4];
        _mm_store_ps(m, lp);
        _mm_store_ps(in, x);
        keepFinite(m[0], in[0]);
        keepFinite(m[1], in[1]);
        lp = _mm_load_ps(m);
    }
}

// One bit per byte of the four lanes that are bit for bit the same.
inline int laneMask(__m128 a, __m128 b) noexcept
{
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b)));
}
constexpr int allLanes = 0xFFFF;
constexpr int otherLanes = 0xFFF0; // all but the shape value's lane

inline bool sameBits(__m128 a, __m128 b) noexcept
{
    return laneMask(a, b) == allLanes;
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
    held = Held{};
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
    // The division's latency would hold up the first sample's phase; tempo and rate rarely move.
    if (!(bpm == held.bpm && settings.cycleBeats == held.cycleBeats))
    {
        const double fresh = bpm / ((60.0 * sampleRate) * settings.cycleBeats);
        held.inc = std::isfinite(fresh) ? fresh : 0.0;
        held.bpm = bpm;
        held.cycleBeats = settings.cycleBeats;
    }
    const double inc = held.inc;
    const float ceiling = static_cast<float>(ceilingRatio * sampleRate);
    const float filterTarget =
        (settings.filter > 0.0f || settings.cutoff < transparentCutoff) ? 1.0f : 0.0f;

    // Held values in locals of their own: the compiler cannot tell them apart from the samples.
    float lastTarget = held.controlTargets[0];
    float heldArgument = held.sweepArgument;
    float sweep = held.sweep;
    float heldCutoff = held.cutoff;
    float k = held.lowpass;
    // Lanes: shape, volume, pan, filter | cutoff, mix, filter blend, unused.
    const __m128 a = _mm_set1_ps(smoothCoeff);
    __m128 controls = _mm_setr_ps(smoothShape, smoothVolume, smoothPan, smoothFilter);
    __m128 levels = _mm_setr_ps(smoothCutoff, smoothMix, filterBlend, 0.0f);
    __m128 controlTargets = _mm_setr_ps(lastTarget, settings.volume, settings.pan, settings.filter);
    const __m128 levelTargets = _mm_setr_ps(settings.cutoff, settings.mix, filterTarget, 0.0f);
    bool controlsSettled =
        held.controlsSettled && sameBits(controlTargets, _mm_load_ps(held.controlTargets));
    bool levelsSettled =
        held.levelsSettled && sameBits(levelTargets, _mm_load_ps(held.levelTargets));

    // What the audio needs per sample, as of the last sample processed.
    float argument = heldArgument;
    float baseCutoff = smoothCutoff;
    float gain = held.gain, gainLeft = held.gainLeft, gainRight = held.gainRight;
    float open = held.open, swing = held.swing;
    // Nothing derived yet since the last reset: the first sample derives it all.
    bool stale = !held.derived;
    float mix = smoothMix, blend = filterBlend;

    double ph = phase;
    float lpLeft = lowpassLeft;
    float lpRight = lowpassRight;

    // One smoothing step towards a shape value, skipped while settled; then what derives from
    // the smoothed values, when it can have changed. Returns whether it did. A curve's value
    // changes every sample, so curves skip the checks and re-derive every time.
    constexpr bool curve = shape == pump || shape == sine;
    auto smoothTowards = [&](float target)
    {
        bool moved = stale || curve;
        if (curve || !controlsSettled || !(target == lastTarget))
        {
            controlTargets = _mm_move_ss(controlTargets, _mm_set_ss(target));
            const __m128 next = smoothed(controls, controlTargets, a);
            const int same = laneMask(next, controls);
            controlsSettled = same == allLanes;
            controls = next;
            lastTarget = target;
            if constexpr (!curve)
            {
                if ((same & otherLanes) != otherLanes)
                {
                    moved = true;
                }
                else if (!controlsSettled)
                {
                    // Only the shape value moved. Near 0 or 1 it keeps creeping in the last bits
                    // while what derives from it (1 - shape, 2 * shape - 1) no longer changes.
                    const float c0 = _mm_cvtss_f32(next);
                    moved = moved || !(1.0f - c0 == open) || !(2.0f * c0 - 1.0f == swing);
                }
            }
        }
        if (!levelsSettled)
        {
            const __m128 next = smoothed(levels, levelTargets, a);
            levelsSettled = sameBits(next, levels);
            levels = next;
            moved = moved || !levelsSettled;
        }
        if (moved)
        {
            alignas(16) float c[4];
            alignas(16) float v[4];
            _mm_store_ps(c, controls);
            _mm_store_ps(v, levels);
            open = 1.0f - c[0];
            swing = 2.0f * c[0] - 1.0f;
            argument = (c[3] * octavesOfSweep) * open;
            baseCutoff = v[0];
            gain = 1.0f - c[1] * open;
            const float p = c[2] * swing;
            gainLeft = p > 0.0f ? 1.0f - p : 1.0f;
            gainRight = p < 0.0f ? 1.0f + p : 1.0f;
            mix = v[1];
            blend = v[2];
            stale = false;
        }
        return moved;
    };

    // The two transcendentals of the cutoff, each only when its input changed.
    auto lowpassFor = [&, ceiling](float sweepArgument, float base)
    {
        if (!(sweepArgument == heldArgument))
        {
            heldArgument = sweepArgument;
            sweep = exp2f(sweepArgument);
        }
        float fc = sweep * base;
        if (fc < minCutoffHz)
            fc = minCutoffHz;
        else if (fc > ceiling)
            fc = ceiling;
        if (!(fc == heldCutoff))
        {
            heldCutoff = fc;
            k = lowpassCoefficient(fc, sampleRate);
        }
        return k;
    };

    if constexpr (!curve && stereo)
    {
        // Stepped shapes need no library call unless the cutoff moves: one loop does it all,
        // with the two channels side by side in the lanes of one vector.
        __m128 lp = _mm_setr_ps(lpLeft, lpRight, 0.0f, 0.0f);
        // What the last block derived still holds; with nothing derived yet the first sample
        // counts as moved.
        StereoControls now{k, blend, gain, gainLeft, gainRight, mix};
        for (int i = 0; i < numSamples; ++i)
        {
            if (smoothTowards(shapeAt<shape>(fraction(ph))))
            {
                lowpassFor(argument, baseCutoff);
                now = StereoControls{k, blend, gain, gainLeft, gainRight, mix};
            }
            processStereoFrame(left + i, right + i, now, lp);
            ph = fraction(ph + inc);
        }
        alignas(16) float m[4];
        _mm_store_ps(m, lp);
        lpLeft = m[0];
        lpRight = m[1];
    }
    else if constexpr (!curve)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            if (smoothTowards(shapeAt<shape>(fraction(ph))))
                lowpassFor(argument, baseCutoff);
            processFrame<stereo>(left, right, i, k, blend, gain, gainLeft, gainRight, mix, lpLeft,
                                 lpRight);
            ph = fraction(ph + inc);
        }
    }
    else
    {
        // Curves call the library up to three times a sample. Each chunk goes through in
        // passes, so that those calls run in loops holding almost nothing in registers, and a
        // chunk in which nothing moves takes a short cut. The two recurrences, smoothing and
        // low-pass, are latency bound; the audio of one chunk runs in the smoothing loop of the
        // next, so the two chains overlap instead of following each other.
        constexpr int chunk = 64;
        struct Pass
        {
            alignas(16) float arguments[chunk];
            alignas(16) float baseCutoffs[chunk];
            alignas(16) float gains[chunk];
            alignas(16) float gainsLeft[chunk];
            alignas(16) float gainsRight[chunk];
            alignas(16) float mixes[chunk];
            alignas(16) float blends[chunk];
            alignas(16) float coefficients[chunk];
            float* l = nullptr;
            float* r = nullptr;
            int n = 0;
        };
        Pass passes[2];
        Pass* pending = nullptr;
        alignas(16) float targets[chunk];
        __m128 lp = _mm_setr_ps(lpLeft, lpRight, 0.0f, 0.0f);

        auto audioFrame = [&](const Pass& p, int i)
        {
            if constexpr (stereo)
                processStereoFrame(p.l + i, p.r + i,
                                   StereoControls{p.coefficients[i], p.blends[i], p.gains[i],
                                                  p.gainsLeft[i], p.gainsRight[i], p.mixes[i]},
                                   lp);
            else
                processFrame<stereo>(p.l, p.r, i, p.coefficients[i], p.blends[i], p.gains[i],
                                     p.gainsLeft[i], p.gainsRight[i], p.mixes[i], lpLeft, lpRight);
        };
        auto smoothingFrame = [&](Pass& p, int i)
        {
            smoothTowards(targets[i]);
            p.arguments[i] = argument;
            p.baseCutoffs[i] = baseCutoff;
            p.gains[i] = gain;
            p.gainsLeft[i] = gainLeft;
            p.gainsRight[i] = gainRight;
            p.mixes[i] = mix;
            p.blends[i] = blend;
        };
        auto flush = [&]
        {
            if (pending != nullptr)
                for (int i = 0; i < pending->n; ++i)
                    audioFrame(*pending, i);
            pending = nullptr;
        };

        int slot = 0;
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int n = numSamples - start < chunk ? numSamples - start : chunk;
            float* const l = left + start;
            float* const r = right + start;

            bool steady = controlsSettled && levelsSettled;
            for (int i = 0; i < n; ++i)
            {
                const float target = shapeAt<shape>(fraction(ph));
                targets[i] = target;
                steady = steady & (target == lastTarget);
                ph = fraction(ph + inc);
            }

            if (steady)
            {
                flush();
                const StereoControls now{k, blend, gain, gainLeft, gainRight, mix};
                for (int i = 0; i < n; ++i)
                {
                    if constexpr (stereo)
                        processStereoFrame(l + i, r + i, now, lp);
                    else
                        processFrame<stereo>(l, r, i, k, blend, gain, gainLeft, gainRight, mix,
                                             lpLeft, lpRight);
                }
                continue;
            }

            Pass& current = passes[slot];
            slot ^= 1;
            current.l = l;
            current.r = r;
            current.n = n;
            // Only the last chunk of a block is short, so a pending one is never shorter.
            if (pending != nullptr)
            {
                for (int i = 0; i < n; ++i)
                {
                    smoothingFrame(current, i);
                    audioFrame(*pending, i);
                }
                for (int i = n; i < pending->n; ++i)
                    audioFrame(*pending, i);
            }
            else
            {
                for (int i = 0; i < n; ++i)
                    smoothingFrame(current, i);
            }
            for (int i = 0; i < n; ++i)
                current.coefficients[i] = lowpassFor(current.arguments[i], current.baseCutoffs[i]);
            pending = &current;
        }
        flush();
        if constexpr (stereo)
        {
            alignas(16) float m[4];
            _mm_store_ps(m, lp);
            lpLeft = m[0];
            lpRight = m[1];
        }
    }

    alignas(16) float c[4];
    alignas(16) float v[4];
    _mm_store_ps(c, controls);
    _mm_store_ps(v, levels);
    smoothShape = c[0];
    smoothVolume = c[1];
    smoothPan = c[2];
    smoothFilter = c[3];
    smoothCutoff = v[0];
    smoothMix = v[1];
    filterBlend = v[2];
    phase = ph;
    lowpassLeft = lpLeft;
    if constexpr (stereo)
        lowpassRight = lpRight;

    held.sweepArgument = heldArgument;
    held.sweep = sweep;
    held.cutoff = heldCutoff;
    held.lowpass = k;
    _mm_store_ps(held.controlTargets, controlTargets);
    _mm_store_ps(held.levelTargets, levelTargets);
    held.controlsSettled = controlsSettled;
    held.levelsSettled = levelsSettled;
    held.gain = gain;
    held.gainLeft = gainLeft;
    held.gainRight = gainRight;
    held.open = open;
    held.swing = swing;
    held.derived = !stale;
}

} // namespace quarn
