#include "Engine.h"

#include "Float4.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

// Every shortcut below repeats the per-sample arithmetic exactly (same IEEE operations, same
// order, per element); the literal per-sample version in the tests is the yardstick, to the bit.

namespace quarn
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double smoothingSeconds = 0.002;   // 2 ms one-pole time constant for every control
constexpr double fallbackSampleRate = 48000; // used when a host hands us a rate we cannot run at
constexpr float minCutoffHz = 30.0f;
constexpr double ceilingRatio = 0.45;   // cutoff ceiling: keeps the pole well under Nyquist
constexpr float octavesOfSweep = -7.0f; // FILTER 1 sweeps seven octaves down
constexpr float transparentCutoff = 20000.0f;
constexpr int holdSteps = 8;    // S&H steps per cycle
constexpr int otherLanes = 0xE; // every control lane but the shape value's
// Samples of a curve per pass: long enough for the library calls of a pass to run back to
// back, short enough for the pass buffers to stay in the first-level cache. A multiple of 4.
constexpr int chunk = 64;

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

QUARN_INLINE int holdStep(double phase) noexcept
{
    const double scaled = 8.0 * phase;
    // The comparison also sends NaN to step 0, so no caller can hit an undefined int conversion.
    return scaled >= 0.0 ? (scaled < 8.0 ? static_cast<int>(scaled) : 7) : 0;
}

template <int shape> QUARN_INLINE float shapeAt(double phase) noexcept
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

// The stretch [start, end) of the cycle around a position over which a stepped shape keeps the
// value it has there; the first and the last reach past the cycle's ends. Empty where the shape's
// value there is not the one asked for.
struct Stretch
{
    double start, end;

    bool holds(double position) const noexcept { return position >= start && position < end; }

    // A group of at most four positions of consecutive samples, by its first and last: with an
    // increment under a quarter of the cycle they span less than three quarters, so a group that
    // passes the cycle's end ends well below where it starts, whatever the rounding.
    bool holdsGroup(double first, double last) const noexcept
    {
        return first >= start && last < end && last >= first;
    }
};

constexpr double groupedIncLimit = 0.25; // cycles per sample; see Stretch::holdsGroup

template <int shape> Stretch stretchOf(double position, float value) noexcept
{
    constexpr double before = -std::numeric_limits<double>::infinity();
    constexpr double after = std::numeric_limits<double>::infinity();
    if (!(shapeAt<shape>(position) == value))
        return {after, after};
    if constexpr (shape == square)
        return position < 0.5 ? Stretch{before, 0.5} : Stretch{0.5, after};
    else if constexpr (shape == gate)
        return position < 0.25 ? Stretch{before, 0.25} : Stretch{0.25, after};
    else if constexpr (shape == trance)
    {
        if (position < 0.25)
            return {before, 0.25};
        if (position < 0.5)
            return {0.25, 0.5};
        if (position < 0.625)
            return {0.5, 0.625};
        if (position < 0.875)
            return {0.625, 0.875};
        return {0.875, after};
    }
    else
    {
        // Eight steps: position * 8 is exact, so these bounds are holdStep's own.
        const int step = holdStep(position);
        return {step == 0 ? before : step / static_cast<double>(holdSteps),
                step == holdSteps - 1 ? after : (step + 1) / static_cast<double>(holdSteps)};
    }
}

#if defined(__GNUC__) || defined(__clang__)
#define QUARN_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#define QUARN_COLD __attribute__((noinline, cold))
#define QUARN_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define QUARN_UNLIKELY(condition) (condition)
#define QUARN_COLD __declspec(noinline)
#define QUARN_NOINLINE __declspec(noinline)
#else
#define QUARN_UNLIKELY(condition) (condition)
#define QUARN_COLD
#define QUARN_NOINLINE
#endif

// x - floor(x), without the library call in the usual case of a phase inside the cycle, where
// floor gives +0 and the difference is x itself. Zero takes the long way so -0 still becomes +0.
QUARN_INLINE double fraction(double x) noexcept
{
    return (x > 0.0 && x < 1.0) ? x : x - std::floor(x);
}

QUARN_INLINE bool sameBits(float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// Moves the phase on by one sample and returns the next sample's cycle position: the phase
// itself, unless the phase lies on the edge of the cycle.
QUARN_INLINE double advance(double& phase, double inc) noexcept
{
    const double x = phase + inc;
    if (x > 0.0 && x < 1.0)
    {
        phase = x;
        return x;
    }
    phase = x - std::floor(x);
    return fraction(phase);
}

// A memory that went non-finite (NaN or Inf input) would otherwise stay poisoned for good.
QUARN_INLINE void keepFinite(float& memory, float input) noexcept
{
    if (QUARN_UNLIKELY(!std::isfinite(memory)))
        memory = std::isfinite(input) ? input : 0.0f;
}

QUARN_COLD Float4 keepFinitePair(Float4 memories, Float4 inputs) noexcept
{
    alignas(16) float m[4];
    alignas(16) float in[4];
    memories.store(m);
    inputs.store(in);
    keepFinite(m[0], in[0]);
    keepFinite(m[1], in[1]);
    return Float4::load(m);
}

// The audio path's per-sample controls.
struct Frame
{
    float k, blend, gain, gainLeft, gainRight, mix;
};

// The same for both channels of two frames: lanes (left, right) of a first frame, then of a
// second. A single frame reads lanes 0 and 1.
struct StereoFrame
{
    Float4 k, blend, gain, sides, mix;

    static QUARN_INLINE StereoFrame of(const Frame& f) noexcept
    {
        return {Float4::splat(f.k), Float4::splat(f.blend), Float4::splat(f.gain),
                Float4::set(f.gainLeft, f.gainRight, f.gainLeft, f.gainRight),
                Float4::splat(f.mix)};
    }

    QUARN_INLINE StereoFrame second() const noexcept
    {
        return {k.upperHalf(), blend.upperHalf(), gain.upperHalf(), sides.upperHalf(),
                mix.upperHalf()};
    }
};

// One stereo frame, the two channels side by side in lanes 0 (left) and 1 (right); the
// low-pass memories are state, updated whatever the blend. What lanes 2 and 3 hold never
// reaches lanes 0 and 1.
QUARN_INLINE void stereoFrame(float* l, float* r, const StereoFrame& c, Float4& lp) noexcept
{
    const Float4 x = Float4::loadPair(l, r);
    lp = lp + c.k * (x - lp);
    const Float4 filtered = x + c.blend * (lp - x);
    const Float4 wet = (filtered * c.gain) * c.sides;
    (x + c.mix * (wet - x)).storePair(l, r);
    if (QUARN_UNLIKELY((nonFinite(lp) & 3) != 0))
        lp = keepFinitePair(lp, x);
}

QUARN_COLD Float4 stereoFramesOneByOne(float* l, float* r, StereoFrame c, Float4 lp) noexcept
{
    stereoFrame(l, r, c, lp);
    stereoFrame(l + 1, r + 1, c.second(), lp);
    return lp;
}

// Two stereo frames: the filter's recurrence frame by frame, the rest of both at once. A memory
// gone non-finite sends both frames the single way, which mends it in between.
QUARN_INLINE void stereoFrames(float* l, float* r, const StereoFrame& c, Float4& lp) noexcept
{
    const Float4 x = Float4::interleaveLow(Float4::loadLow(l), Float4::loadLow(r));
    const Float4 first = lp + c.k * (x - lp);
    const Float4 second = first + c.k.upperHalf() * (x.upperHalf() - first);
    const Float4 memories = Float4::lowHalves(first, second);
    if (QUARN_UNLIKELY(nonFinite(memories) != 0))
    {
        lp = stereoFramesOneByOne(l, r, c, lp);
        return;
    }
    const Float4 filtered = x + c.blend * (memories - x);
    const Float4 wet = (filtered * c.gain) * c.sides;
    const Float4 out = (x + c.mix * (wet - x)).deinterleaved();
    out.storeLow(l);
    out.storeHigh(r);
    lp = second;
}

// One mono sample: never panned, and in the mono order of the filter blend's operands.
QUARN_INLINE void monoFrame(float* s, const Frame& c, float& lp) noexcept
{
    const float x = *s;
    lp = lp + c.k * (x - lp);
    const float filtered = x + (lp - x) * c.blend;
    const float wet = c.gain * filtered;
    *s = x + c.mix * (wet - x);
    keepFinite(lp, x);
}

// The controls of four mono samples: one coefficient each, the others one lane each.
struct MonoFrames
{
    float k[4];
    Float4 blend, gain, mix;
};

QUARN_COLD float monoFramesOneByOne(float* s, MonoFrames c, float lp) noexcept
{
    alignas(16) float blend[4];
    alignas(16) float gain[4];
    alignas(16) float mix[4];
    c.blend.store(blend);
    c.gain.store(gain);
    c.mix.store(mix);
    for (int j = 0; j < 4; ++j)
        monoFrame(s + j, {c.k[j], blend[j], gain[j], 1.0f, 1.0f, mix[j]}, lp);
    return lp;
}

// Four mono samples: the filter's recurrence sample by sample, the rest of all four at once. A
// memory gone non-finite sends them the single way, which mends it in between.
QUARN_INLINE void monoFrames(float* s, const MonoFrames& c, float& lp) noexcept
{
    const float m0 = lp + c.k[0] * (s[0] - lp);
    const float m1 = m0 + c.k[1] * (s[1] - m0);
    const float m2 = m1 + c.k[2] * (s[2] - m1);
    const float m3 = m2 + c.k[3] * (s[3] - m2);
    const Float4 memories = Float4::set(m0, m1, m2, m3);
    if (QUARN_UNLIKELY(nonFinite(memories) != 0))
    {
        lp = monoFramesOneByOne(s, c, lp);
        return;
    }
    const Float4 in = Float4::load(s);
    const Float4 filtered = in + (memories - in) * c.blend;
    const Float4 wet = c.gain * filtered;
    (in + c.mix * (wet - in)).store(s);
    lp = m3;
}

// What one call works on, loaded from the engine and stored back at its end; a local the
// compiler can keep in registers. Lanes: shape, volume, pan, filter | cutoff, mix, blend, unused.
template <bool stereo> struct Block
{
    static constexpr bool isStereo = stereo;
    // The phase of the next sample, and its position in the cycle: fraction(phase).
    double phase, position, inc, sampleRate;
    Float4 a, controls, levels, controlTargets, levelTargets;
    // The shape value the controls last moved towards: lane 0 of controlTargets, kept apart so
    // that the loops never write into a vector.
    float target;
    // Whether the last step towards the targets returned its input unchanged (for every lane, or
    // for all but the shape value): then every later step towards the same targets does too.
    bool controlsSettled, levelsSettled, othersSettled;
    // What derives from the smoothed values, as of the last sample; nothing yet while stale.
    bool stale;
    float open, swing, argument;
    Frame frame;
    StereoFrame lanes;
    // The cutoff's two transcendentals, each kept with its input.
    float heldArgument, sweep, heldCutoff, ceiling;
    // Low-pass memories: lanes 0 and 1 in stereo, lpLeft alone in mono.
    Float4 lp;
    float lpLeft;
};

template <typename B> QUARN_INLINE void audioFrame(B& b, float* left, float* right, int i) noexcept
{
    if constexpr (B::isStereo)
        stereoFrame(left + i, right + i, b.lanes, b.lp);
    else
        monoFrame(left + i, b.frame, b.lpLeft);
}

// 2^argument, with the library call only when the argument changed.
template <typename B> QUARN_INLINE float sweepOf(B& b, float argument) noexcept
{
    if (!(argument == b.heldArgument))
    {
        b.heldArgument = argument;
        b.sweep = exp2f(argument);
    }
    return b.sweep;
}

// A cutoff's low-pass coefficient, with the library call only when the cutoff changed.
template <typename B> QUARN_INLINE float lowpassOf(B& b, float fc) noexcept
{
    if (!(fc == b.heldCutoff))
    {
        b.heldCutoff = fc;
        b.frame.k = lowpassCoefficient(fc, b.sampleRate);
    }
    return b.frame.k;
}

// The low-pass coefficient, calling each transcendental only when its input changed.
template <typename B> QUARN_INLINE float coefficient(B& b, float argument, float base) noexcept
{
    float fc = sweepOf(b, argument) * base;
    if (fc < minCutoffHz)
        fc = minCutoffHz;
    else if (fc > b.ceiling)
        fc = b.ceiling;
    return lowpassOf(b, fc);
}

// Level, balance and the sweep's argument from the smoothed values (the coefficient apart).
template <typename B> QUARN_INLINE void deriveControls(B& b) noexcept
{
    alignas(16) float c[4];
    alignas(16) float v[4];
    b.controls.store(c);
    b.levels.store(v);
    b.open = 1.0f - c[0];
    b.swing = 2.0f * c[0] - 1.0f;
    b.argument = (c[3] * octavesOfSweep) * b.open;
    b.frame.gain = 1.0f - c[1] * b.open;
    const float p = c[2] * b.swing;
    b.frame.gainLeft = p > 0.0f ? 1.0f - p : 1.0f;
    b.frame.gainRight = p < 0.0f ? 1.0f + p : 1.0f;
    b.frame.mix = v[1];
    b.frame.blend = v[2];
    b.stale = false;
}

template <typename B> QUARN_INLINE void refreshLanes(B& b) noexcept
{
    if constexpr (B::isStereo)
        b.lanes = StereoFrame::of(b.frame);
}

// One smoothing step of a stepped shape's controls, skipped when it cannot change anything.
// Returns whether what the audio derives from them can have changed.
template <typename B> QUARN_INLINE bool stepControls(B& b, float target) noexcept
{
    bool moved = b.stale;
    if (!b.controlsSettled || !(target == b.target))
    {
        b.target = target;
        const Float4 next = smoothed(b.controls, b.controlTargets.withFirst(target), b.a);
        const int same = sameBits(next, b.controls);
        b.controls = next;
        b.controlsSettled = same == allLanes;
        b.othersSettled = (same & otherLanes) == otherLanes;
        if (!b.othersSettled)
            moved = true;
        else if (!b.controlsSettled)
        {
            // Only the shape value moved. Near 0 or 1 it keeps creeping in the last bits while
            // what derives from it (1 - shape, 2 * shape - 1) no longer changes.
            const float c0 = next.first();
            moved = moved || !(1.0f - c0 == b.open) || !(2.0f * c0 - 1.0f == b.swing);
        }
    }
    if (!b.levelsSettled)
    {
        const Float4 next = smoothed(b.levels, b.levelTargets, b.a);
        b.levelsSettled = sameBits(next, b.levels) == allLanes;
        b.levels = next;
        moved = moved || !b.levelsSettled;
    }
    return moved;
}

// Four frames of audio whose level and balance follow the shape value, with their low-pass
// coefficients; volume and pan in every lane, swing 2 * shape - 1 per frame.
template <typename B>
QUARN_INLINE void shapeAudio(B& b, float* left, float* right, Float4 k, Float4 gains, Float4 pan,
                             Float4 swing) noexcept
{
    if constexpr (B::isStereo)
    {
        const Float4 one = Float4::splat(1.0f);
        const Float4 zero = Float4::splat(0.0f);
        const Float4 p = pan * swing;
        const Float4 sidesLeft = select(p > zero, one - p, one);
        const Float4 sidesRight = select(p < zero, one + p, one);
        StereoFrame f = b.lanes;
        f.k = Float4::interleaveLow(k, k);
        f.gain = Float4::interleaveLow(gains, gains);
        f.sides = Float4::interleaveLow(sidesLeft, sidesRight);
        stereoFrames(left, right, f, b.lp);
        f.k = Float4::interleaveHigh(k, k);
        f.gain = Float4::interleaveHigh(gains, gains);
        f.sides = Float4::interleaveHigh(sidesLeft, sidesRight);
        stereoFrames(left + 2, right + 2, f, b.lp);
    }
    else
    {
        (void)right;
        (void)pan;
        (void)swing;
        MonoFrames quad{{}, Float4::splat(b.frame.blend), gains, Float4::splat(b.frame.mix)};
        k.store(quad.k);
        monoFrames(left, quad, b.lpLeft);
    }
}

// One sample of a stepped shape, through the full smoothing step. Returns whether it moved.
template <int shape, typename B>
QUARN_INLINE bool steppedFrame(B& b, float* left, float* right, int i) noexcept
{
    const bool moved = stepControls(b, shapeAt<shape>(b.position));
    if (moved)
    {
        deriveControls(b);
        coefficient(b, b.argument, b.levels.first());
        refreshLanes(b);
    }
    audioFrame(b, left, right, i);
    b.position = advance(b.phase, b.inc);
    return moved;
}

// Whether a shape value would leave what the audio reads as it is: the level and balance derived
// from it. A value creeping on between two such values leaves it too, as each step lands
// between the last value and the target, and so does what derives from them.
template <typename B> QUARN_INLINE bool unheard(const B& b, float value) noexcept
{
    return 1.0f - value == b.open && 2.0f * value - 1.0f == b.swing;
}

// Whether the shape value, wherever it is on its way to its target, moves nothing the audio reads.
template <typename B> QUARN_INLINE bool creepUnheard(const B& b) noexcept
{
    return unheard(b, b.controls.first()) && unheard(b, b.target);
}

// Samples from i on while the shape holds its value and nothing the audio reads moves: the
// audio alone, and when the shape value still creeps on towards the held value, unheard, its
// recurrence beside it. Returns the first sample it left, where the shape changed or the creep
// settled.
template <int shape, bool creeping, typename B>
QUARN_INLINE int heldRun(B& b, float* left, float* right, int i, int n) noexcept
{
    const float held = b.target;
    // Read only when creeping: a quiet block with nothing creeping loads neither.
    const float a = creeping ? b.a.first() : 0.0f;
    float value = creeping ? b.controls.first() : 0.0f;
    bool settled = false;
    // One step of the creep a sample; none while nothing creeps.
    const auto creep = [&](int steps) QUARN_INLINE_LAMBDA
    {
        if constexpr (creeping)
        {
            float last = value;
            for (int j = 0; j < steps; ++j)
            {
                last = value;
                value = value + a * (held - value);
            }
            settled = sameBits(value, last);
        }
    };
    double ph = b.phase;
    double position = b.position;
    const Stretch stretch = stretchOf<shape>(position, held);
    const bool grouped = b.inc < groupedIncLimit;
    if constexpr (B::isStereo)
    {
        for (; grouped && n - i >= 2 && !settled; i += 2)
        {
            double next = ph;
            const double nextPosition = advance(next, b.inc);
            if (!stretch.holdsGroup(position, nextPosition))
                break;
            creep(2);
            stereoFrames(left + i, right + i, b.lanes, b.lp);
            position = advance(next, b.inc);
            ph = next;
        }
    }
    else
    {
        const float k = b.frame.k;
        const MonoFrames quad{{k, k, k, k},
                              Float4::splat(b.frame.blend),
                              Float4::splat(b.frame.gain),
                              Float4::splat(b.frame.mix)};
        for (; grouped && n - i >= 4 && !settled; i += 4)
        {
            double next = ph;
            double positions[4] = {position, 0.0, 0.0, 0.0};
            for (int j = 1; j < 4; ++j)
                positions[j] = advance(next, b.inc);
            if (!stretch.holdsGroup(positions[0], positions[3]))
                break;
            creep(4);
            monoFrames(left + i, quad, b.lpLeft);
            position = advance(next, b.inc);
            ph = next;
        }
    }
    for (; i < n && !settled && stretch.holds(position); ++i)
    {
        creep(1);
        audioFrame(b, left, right, i);
        position = advance(ph, b.inc);
    }
    b.phase = ph;
    b.position = position;
    if constexpr (creeping)
    {
        b.controls = b.controls.withFirst(value);
        b.controlsSettled = settled;
    }
    return i;
}

template <int shape, typename B>
QUARN_INLINE int steadyRun(B& b, float* left, float* right, int i, int n) noexcept
{
    return heldRun<shape, false>(b, left, right, i, n);
}

// The creep, then, once it settled, the leaner steady loop for the rest of the stretch.
template <int shape, typename B>
QUARN_INLINE int creepRun(B& b, float* left, float* right, int i, int n) noexcept
{
    i = heldRun<shape, true>(b, left, right, i, n);
    return b.controlsSettled ? heldRun<shape, false>(b, left, right, i, n) : i;
}

// Four samples at a time while only the smoothed shape value moves, towards a value the shape
// holds: its own recurrence, what derives from it four lanes at once, then the audio. Returns
// the first sample it left, at a change of the shape, a shape value about to settle, or with
// fewer than four samples left.
template <int shape, typename B>
QUARN_INLINE int shapeRun(B& b, float* left, float* right, int i, int n) noexcept
{
    alignas(16) float c[4];
    b.controls.store(c);
    const float held = b.target;
    const float a = b.a.first();
    const float base = b.levels.first();
    const Float4 one = Float4::splat(1.0f);
    const Float4 volume = Float4::splat(c[1]);
    const Float4 sweep = Float4::splat(c[3] * octavesOfSweep);
    float value = c[0];
    const Stretch stretch = stretchOf<shape>(b.position, held);
    const bool grouped = b.inc < groupedIncLimit;
    for (; n - i >= 4; i += 4)
    {
        double ph = b.phase;
        const double first = b.position;
        double last = first;
        double position = first;
        for (int j = 0; j < 4; ++j)
        {
            last = position;
            position = advance(ph, b.inc);
        }
        const bool holds = grouped && stretch.holdsGroup(first, last);
        const float v0 = value + a * (held - value);
        const float v1 = v0 + a * (held - v0);
        const float v2 = v1 + a * (held - v1);
        const float v3 = v2 + a * (held - v2);
        const Float4 values = Float4::set(v0, v1, v2, v3);
        if (!holds || sameBits(values, Float4::set(value, v0, v1, v2)) != 0)
            break;
        const Float4 open = one - values;
        const Float4 arguments = sweep * open;
        Float4 k = Float4::splat(b.frame.k);
        if (lanes(arguments == Float4::splat(b.heldArgument)) != allLanes)
        {
            alignas(16) float argument[4];
            arguments.store(argument);
            const float k0 = coefficient(b, argument[0], base);
            const float k1 = coefficient(b, argument[1], base);
            const float k2 = coefficient(b, argument[2], base);
            k = Float4::set(k0, k1, k2, coefficient(b, argument[3], base));
        }
        shapeAudio(b, left + i, right + i, k, one - volume * open, Float4::splat(c[2]),
                   Float4::splat(2.0f) * values - one);
        value = v3;
        b.phase = ph;
        b.position = position;
    }
    b.controls = b.controls.withFirst(value);
    deriveControls(b);
    refreshLanes(b);
    return i;
}

// Stepped shapes hold each value for a stretch, so most samples need no smoothing step at all,
// or one of the shape value alone, and then no library call.
template <int shape, typename B>
QUARN_INLINE void runStepped(B& b, float* left, float* right, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        if (b.controlsSettled && b.levelsSettled && !b.stale)
            i = steadyRun<shape>(b, left, right, i, n);
        else if (b.othersSettled && b.levelsSettled && !b.stale)
        {
            if (creepUnheard(b))
                i = creepRun<shape>(b, left, right, i, n);
            else
                i = shapeRun<shape>(b, left, right, i, n);
        }
        if (i == n)
            break;
        steppedFrame<shape>(b, left, right, i);
    }
}

// A curve's chunk, pass by pass: the smoothed controls of every sample, what derives from them,
// the two transcendentals of the cutoff, then the audio. The library calls clobber every vector
// register, so the passes that make them keep what they carry from sample to sample in here.
struct Chunk
{
    alignas(16) double positions[chunk];
    alignas(16) float targets[chunk];
    alignas(16) float controls[chunk][4];
    alignas(16) float levels[chunk][4];
    alignas(16) float base[chunk];
    // What the audio reads: for mono one value a sample; for stereo each frame's pair of lanes,
    // the balance gains left and right, the others twice.
    alignas(16) float gain[2 * chunk];
    alignas(16) float sides[2 * chunk];
    alignas(16) float mix[2 * chunk];
    alignas(16) float blend[2 * chunk];
    // Sample i at i + 1.
    alignas(16) float argument[chunk + 4];
    alignas(16) float sweep[chunk + 4];
    alignas(16) float cutoff[chunk + 4];
};

// The cycle positions of m samples, and the phase moved on past them. Inside the cycle the
// phase is its own position and a sum is all it takes; a chunk that reaches the cycle's edge
// goes again the long way.
template <typename B, typename C> QUARN_INLINE void positionsOf(B& b, C& c, int m) noexcept
{
    double ph = b.phase;
    const double inc = b.inc;
    if (ph > 0.0 && ph < 1.0 && inc >= 0.0)
    {
        for (int i = 0; i < m; ++i)
        {
            c.positions[i] = ph;
            ph = ph + inc;
        }
        // Sums of a positive start and non-negative steps never fall: all of them lie inside.
        if (ph < 1.0)
        {
            b.phase = ph;
            b.position = ph;
            return;
        }
        ph = b.phase;
    }
    double position = b.position;
    for (int i = 0; i < m; ++i)
    {
        c.positions[i] = position;
        position = advance(ph, inc);
    }
    b.phase = ph;
    b.position = position;
}

// The shape values of m samples, smoothed in four at a time: the library calls of the next four
// run ahead while the smoothing of these, latency bound, follows, its state in registers between
// the calls.
template <int shape, typename B> QUARN_INLINE void smoothCurve(B& b, Chunk& c, int m) noexcept
{
    Float4 controls = b.controls;
    Float4 before = controls;
    auto step = [&](int j) QUARN_INLINE_LAMBDA
    {
        before = controls;
        controls = smoothed(controls, b.controlTargets.withFirst(c.targets[j]), b.a);
        controls.store(c.controls[j]);
    };
    // The phase first, so that it crosses no call either.
    positionsOf(b, c, m);
    int i = 0;
    for (; m - i >= 4; i += 4)
    {
        for (int j = i; j < i + 4; ++j)
            c.targets[j] = shapeAt<shape>(c.positions[j]);
        step(i);
        step(i + 1);
        step(i + 2);
        step(i + 3);
    }
    for (; i < m; ++i)
    {
        c.targets[i] = shapeAt<shape>(c.positions[i]);
        step(i);
    }
    for (int i = m; i % 4 != 0; ++i)
        controls.store(c.controls[i]);
    const int same = sameBits(controls, before);
    b.controlsSettled = same == allLanes;
    b.othersSettled = (same & otherLanes) == otherLanes;
    b.controls = controls;
    b.target = c.targets[m - 1];
}

// Four samples' values in the audio's layout (see Chunk).
template <bool stereo> QUARN_INLINE void storeForAudio(float* to, Float4 values) noexcept
{
    if constexpr (stereo)
    {
        Float4::interleaveLow(values, values).store(to);
        Float4::interleaveHigh(values, values).store(to + 4);
    }
    else
    {
        values.store(to);
    }
}

// The filter cutoff, mix and blend of m samples.
template <typename B> QUARN_INLINE void smoothLevels(B& b, Chunk& c, int m) noexcept
{
    constexpr int lanes = B::isStereo ? 2 : 1;
    if (b.levelsSettled)
    {
        const Float4 base = b.levels.template broadcast<0>();
        const Float4 mix = b.levels.template broadcast<1>();
        const Float4 blend = b.levels.template broadcast<2>();
        for (int i = 0; i < m; i += 4)
            base.store(c.base + i);
        for (int i = 0; i < lanes * m; i += 4)
        {
            mix.store(c.mix + i);
            blend.store(c.blend + i);
        }
        return;
    }
    Float4 levels = b.levels;
    Float4 before = levels;
    for (int i = 0; i < m; ++i)
    {
        before = levels;
        levels = smoothed(levels, b.levelTargets, b.a);
        levels.store(c.levels[i]);
    }
    for (int i = m; i % 4 != 0; ++i)
        levels.store(c.levels[i]);
    b.levelsSettled = sameBits(levels, before) == allLanes;
    b.levels = levels;
    for (int i = 0; i < m; i += 4)
    {
        Float4 base = Float4::load(c.levels[i]);
        Float4 mix = Float4::load(c.levels[i + 1]);
        Float4 blend = Float4::load(c.levels[i + 2]);
        Float4 unused = Float4::load(c.levels[i + 3]);
        transpose(base, mix, blend, unused);
        base.store(c.base + i);
        storeForAudio<B::isStereo>(c.mix + lanes * i, mix);
        storeForAudio<B::isStereo>(c.blend + lanes * i, blend);
    }
}

// deriveControls for four samples at a time, each lane the same scalar arithmetic.
template <bool stereo> QUARN_INLINE void deriveCurve(Chunk& c, int m) noexcept
{
    const Float4 one = Float4::splat(1.0f);
    const Float4 two = Float4::splat(2.0f);
    const Float4 zero = Float4::splat(0.0f);
    const Float4 octaves = Float4::splat(octavesOfSweep);
    for (int i = 0; i < m; i += 4)
    {
        Float4 shapes = Float4::load(c.controls[i]);
        Float4 volumes = Float4::load(c.controls[i + 1]);
        Float4 pans = Float4::load(c.controls[i + 2]);
        Float4 filters = Float4::load(c.controls[i + 3]);
        transpose(shapes, volumes, pans, filters);
        const Float4 open = one - shapes;
        ((filters * octaves) * open).store(c.argument + 1 + i);
        if constexpr (stereo)
        {
            storeForAudio<true>(c.gain + 2 * i, one - volumes * open);
            const Float4 p = pans * (two * shapes - one);
            const Float4 sidesLeft = select(p > zero, one - p, one);
            const Float4 sidesRight = select(p < zero, one + p, one);
            Float4::interleaveLow(sidesLeft, sidesRight).store(c.sides + 2 * i);
            Float4::interleaveHigh(sidesLeft, sidesRight).store(c.sides + 2 * i + 4);
        }
        else
        {
            (one - volumes * open).store(c.gain + i);
        }
    }
}

// The cutoff of m samples: 2^argument times the base, held between 30 Hz and the ceiling. Each
// exp2f only where the argument changed.
template <typename B> QUARN_INLINE void cutoffCurve(B& b, Chunk& c, int m) noexcept
{
    for (int i = 1; i <= m; ++i)
    {
        // The held values stay in registers but across a call: a copy costs no latency.
        c.sweep[i] = sweepOf(b, c.argument[i]);
    }
    for (int i = m + 1; i % 4 != 1; ++i)
        c.sweep[i] = 1.0f;
    const Float4 low = Float4::splat(minCutoffHz);
    const Float4 high = Float4::splat(b.ceiling);
    for (int i = 0; i < m; i += 4)
    {
        const Float4 fc = Float4::load(c.sweep + 1 + i) * Float4::load(c.base + i);
        select(fc < low, low, select(fc > high, high, fc)).store(c.cutoff + 1 + i);
    }
}

// Sample i's low-pass coefficient, with the library call only where its cutoff changed.
template <typename B> QUARN_INLINE float lowpassAt(B& b, const Chunk& c, int i) noexcept
{
    return lowpassOf(b, c.cutoff[i + 1]);
}

// Stereo frames i and i + 1 (or i alone) with their coefficients.
template <typename B>
QUARN_INLINE void curveFrames(B& b, const Chunk& c, float* left, float* right, int i, float k0,
                              float k1, bool single) noexcept
{
    const StereoFrame f{Float4::set(k0, k0, k1, k1), Float4::load(c.blend + 2 * i),
                        Float4::load(c.gain + 2 * i), Float4::load(c.sides + 2 * i),
                        Float4::load(c.mix + 2 * i)};
    if (single)
        stereoFrame(left + i, right + i, f, b.lp);
    else
        stereoFrames(left + i, right + i, f, b.lp);
}

// The low-pass coefficient and the audio of m samples: the filter's recurrence follows the
// calls, four of them and then four frames, so its memories cross a call once every four frames.
template <typename B>
QUARN_INLINE void filterCurve(B& b, Chunk& c, float* left, float* right, int m) noexcept
{
    for (int i = 0; i < m; i += 4)
    {
        const int count = m - i < 4 ? m - i : 4;
        alignas(16) float k[4] = {};
        if (count == 4)
        {
            k[0] = lowpassAt(b, c, i);
            k[1] = lowpassAt(b, c, i + 1);
            k[2] = lowpassAt(b, c, i + 2);
            k[3] = lowpassAt(b, c, i + 3);
        }
        else
        {
            for (int j = 0; j < count; ++j)
                k[j] = lowpassAt(b, c, i + j);
        }
        if constexpr (B::isStereo)
        {
            curveFrames(b, c, left, right, i, k[0], k[1], count == 1);
            if (count > 2)
                curveFrames(b, c, left, right, i + 2, k[2], k[3], count == 3);
        }
        else if (count == 4)
        {
            (void)right;
            monoFrames(left + i,
                       {{k[0], k[1], k[2], k[3]},
                        Float4::load(c.blend + i),
                        Float4::load(c.gain + i),
                        Float4::load(c.mix + i)},
                       b.lpLeft);
        }
        else
        {
            for (int j = 0; j < count; ++j)
                monoFrame(left + i + j,
                          {k[j], c.blend[i + j], c.gain[i + j], 1.0f, 1.0f, c.mix[i + j]},
                          b.lpLeft);
        }
    }
}

// Where only the shape value moves, a chunk's samples in arrays, one value each; an array with
// room for one more holds sample i at i + 1, after the value of the sample before the chunk.
struct ShapeChunk
{
    alignas(16) double positions[chunk];
    alignas(16) float targets[chunk];
    alignas(16) float shapes[chunk];
    alignas(16) float gain[chunk];
    // The balance gains: left, then right from chunk on.
    alignas(16) float sides[2 * chunk];
    alignas(16) float argument[chunk + 4];
    alignas(16) float sweep[chunk + 4];
    alignas(16) float cutoff[chunk + 4];
    alignas(16) float k[chunk + 4];
    // The smoothed shape value as of the last sample smoothed. It crosses library calls, which
    // as far as the compiler knows may write here: it is loaded once after a round of calls and
    // stored once before the next, rather than kept in a register saved around every call.
    float carried;
};

template <int shape> QUARN_INLINE void shapeCalls(ShapeChunk& c, int from, int to) noexcept
{
    for (int j = from; j < to; ++j)
        c.targets[j] = shapeAt<shape>(c.positions[j]);
}

QUARN_INLINE void smoothShapes(ShapeChunk& c, int from, int to, float a) noexcept
{
    float value = c.carried;
    for (int j = from; j < to; ++j)
    {
        value = value + a * (c.targets[j] - value);
        c.shapes[j] = value;
    }
    c.carried = value;
}

// The shape values of m samples and their smoothing: the calls of four samples, then their four
// steps of the recurrence, which run beside the calls of the next four.
template <int shape> QUARN_NOINLINE void shapeRound(ShapeChunk& c, int m, float a) noexcept
{
    int i = 0;
    for (; m - i >= 4; i += 4)
    {
        shapeCalls<shape>(c, i, i + 4);
        smoothShapes(c, i, i + 4, a);
    }
    shapeCalls<shape>(c, i, m);
    smoothShapes(c, i, m, a);
}

// Level, balance and the sweep's argument from the shape value alone: volume, pan and filter
// hold. The same arithmetic as deriveControls, four samples at a time.
template <typename B> QUARN_INLINE void deriveShape(const B& b, ShapeChunk& c, int m) noexcept
{
    alignas(16) float v[4];
    b.controls.store(v);
    const Float4 one = Float4::splat(1.0f);
    const Float4 two = Float4::splat(2.0f);
    const Float4 zero = Float4::splat(0.0f);
    const Float4 depth = Float4::splat(v[3] * octavesOfSweep);
    const Float4 volume = Float4::splat(v[1]);
    const Float4 pan = Float4::splat(v[2]);
    for (int j = m; j % 4 != 0; ++j)
        c.shapes[j] = c.shapes[m - 1];
    for (int i = 0; i < m; i += 4)
    {
        const Float4 shapes = Float4::load(c.shapes + i);
        const Float4 open = one - shapes;
        (depth * open).store(c.argument + 1 + i);
        (one - volume * open).store(c.gain + i);
        if constexpr (B::isStereo)
        {
            // 1 - p where p > 0, else 1 - 0; 1 + p where p < 0, else 1 + 0: the same values.
            const Float4 p = pan * (two * shapes - one);
            (one - aboveOr(p, zero)).store(c.sides + i);
            (one + belowOr(p, zero)).store(c.sides + chunk + i);
        }
    }
}

// The shape values of a chunk that no other chunk's work goes beside: the first of a stretch
// where only the shape value moves, or one shorter than a chunk.
template <int shape, typename B> QUARN_INLINE void shapeChunk(B& b, ShapeChunk& c, int m) noexcept
{
    positionsOf(b, c, m);
    c.carried = b.controls.first();
    shapeRound<shape>(c, m, b.a.first());
}

// Once a chunk's shape values are in: the state they leave, and what derives from them.
template <typename B> QUARN_INLINE void settleShape(B& b, ShapeChunk& c, int m) noexcept
{
    const float before = m > 1 ? c.shapes[m - 2] : b.controls.first();
    b.controlsSettled = sameBits(c.carried, before);
    b.controls = b.controls.withFirst(c.carried);
    b.target = c.targets[m - 1];
    deriveShape(b, c, m);
}

// Stereo frame i from the chunk's arrays: a chunk's last frames, and frames whose memories went
// non-finite.
template <typename B>
QUARN_INLINE void stereoShapeFrame(B& b, const ShapeChunk& c, float* left, float* right,
                                   int i) noexcept
{
    const float gainLeft = c.sides[i];
    const float gainRight = c.sides[chunk + i];
    const StereoFrame f{
        Float4::splat(c.k[i + 1]), b.levels.template broadcast<2>(), Float4::splat(c.gain[i]),
        Float4::set(gainLeft, gainRight, gainLeft, gainRight), b.levels.template broadcast<1>()};
    stereoFrame(left + i, right + i, f, b.lp);
}

template <typename B>
QUARN_COLD void stereoShapeFramesOneByOne(B& b, const ShapeChunk& c, float* left, float* right,
                                          int i) noexcept
{
    for (int j = i; j < i + 4; ++j)
        stereoShapeFrame(b, c, left, right, j);
}

// Four stereo frames, each channel's four samples in one vector: the filter's recurrence frame
// by frame with the channels side by side, the rest of each channel at once.
template <typename B>
QUARN_INLINE void stereoShapeFrames(B& b, const ShapeChunk& c, float* left, float* right,
                                    int i) noexcept
{
    const Float4 inLeft = Float4::load(left + i);
    const Float4 inRight = Float4::load(right + i);
    const Float4 x01 = Float4::interleaveLow(inLeft, inRight);
    const Float4 x23 = Float4::interleaveHigh(inLeft, inRight);
    // The coefficients one by one: they were just stored one by one, and a load spanning
    // several stores waits for them to reach the cache.
    const Float4 m0 = b.lp + Float4::splat(c.k[i + 1]) * (x01 - b.lp);
    const Float4 m1 = m0 + Float4::splat(c.k[i + 2]) * (x01.upperHalf() - m0);
    const Float4 m2 = m1 + Float4::splat(c.k[i + 3]) * (x23 - m1);
    const Float4 m3 = m2 + Float4::splat(c.k[i + 4]) * (x23.upperHalf() - m2);
    // A memory gone non-finite stays so in the recurrence's later steps, whatever the
    // coefficient: the last frame's memories tell for all four.
    if (QUARN_UNLIKELY((nonFinite(m3) & 3) != 0))
    {
        stereoShapeFramesOneByOne(b, c, left, right, i);
        return;
    }
    const Float4 m01 = Float4::lowHalves(m0, m1);
    const Float4 m23 = Float4::lowHalves(m2, m3);
    const Float4 blend = b.levels.template broadcast<2>();
    const Float4 mix = b.levels.template broadcast<1>();
    const Float4 gain = Float4::load(c.gain + i);
    const Float4 memLeft = Float4::evenLanes(m01, m23);
    const Float4 memRight = Float4::oddLanes(m01, m23);
    const Float4 wetLeft =
        ((inLeft + blend * (memLeft - inLeft)) * gain) * Float4::load(c.sides + i);
    const Float4 wetRight =
        ((inRight + blend * (memRight - inRight)) * gain) * Float4::load(c.sides + chunk + i);
    (inLeft + mix * (wetLeft - inLeft)).store(left + i);
    (inRight + mix * (wetRight - inRight)).store(right + i);
    b.lp = m3;
}

template <typename B>
QUARN_INLINE void shapeAudio(B& b, const ShapeChunk& c, float* left, float* right, int i,
                             int count) noexcept
{
    if (count == 4)
    {
        if constexpr (B::isStereo)
            stereoShapeFrames(b, c, left, right, i);
        else
            monoFrames(left + i,
                       {{c.k[i + 1], c.k[i + 2], c.k[i + 3], c.k[i + 4]},
                        b.levels.template broadcast<2>(),
                        Float4::load(c.gain + i),
                        b.levels.template broadcast<1>()},
                       b.lpLeft);
        return;
    }
    for (int j = i; j < i + count; ++j)
    {
        if constexpr (B::isStereo)
            stereoShapeFrame(b, c, left, right, j);
        else
            monoFrame(left + j,
                      {c.k[j + 1], b.levels.template broadcast<2>().first(), c.gain[j], 1.0f, 1.0f,
                       b.levels.template broadcast<1>().first()},
                      b.lpLeft);
    }
}

// The sweep and the cutoff of m samples, each exp2f only where the argument changed from the
// sample before. Nothing but the arrays crosses the calls.
QUARN_NOINLINE void sweepCalls(ShapeChunk& c, int m) noexcept
{
    // The held value in a register, not read back from the last store: a chain through memory
    // where nothing changes would take longer than the audio.
    float sweep = c.sweep[0];
    for (int j = 1; j <= m; ++j)
    {
        if (!(c.argument[j] == c.argument[j - 1]))
            sweep = exp2f(c.argument[j]);
        c.sweep[j] = sweep;
    }
}

template <typename B> QUARN_INLINE void sweeps(B& b, ShapeChunk& c, int m) noexcept
{
    c.argument[0] = b.heldArgument;
    c.sweep[0] = b.sweep;
    sweepCalls(c, m);
    for (int j = m + 1; j % 4 != 1; ++j)
        c.sweep[j] = 1.0f;
    b.heldArgument = c.argument[m];
    b.sweep = c.sweep[m];
    const Float4 low = Float4::splat(minCutoffHz);
    const Float4 high = Float4::splat(b.ceiling);
    const Float4 base = b.levels.template broadcast<0>();
    for (int i = 0; i < m; i += 4)
    {
        const Float4 fc = Float4::load(c.sweep + 1 + i) * base;
        select(fc < low, low, select(fc > high, high, fc)).store(c.cutoff + 1 + i);
    }
}

// The low-pass coefficients of the same, each exp only where the cutoff changed.
template <typename B>
QUARN_INLINE void lowpasses(const B& b, ShapeChunk& c, int from, int to) noexcept
{
    float k = c.k[from - 1];
    for (int j = from; j < to; ++j)
    {
        if (!(c.cutoff[j] == c.cutoff[j - 1]))
            k = lowpassCoefficient(c.cutoff[j], b.sampleRate);
        c.k[j] = k;
    }
}

// The sweep, the coefficients and the audio of a chunk's m samples, and beside them the shape
// values of the next chunk when there is one (a whole chunk then, as this one). Every library
// call is a sample's own: a round of four samples makes four calls of each kind, and the
// recurrences, bound by their latency, take values of the round before, so that they run beside
// the calls of this one.
template <int shape, bool paired, typename B>
QUARN_NOINLINE void curveRound(B& b, ShapeChunk& c, ShapeChunk& next, float* left, float* right,
                               int m) noexcept
{
    c.cutoff[0] = b.heldCutoff;
    c.k[0] = b.frame.k;
    const float a = b.a.first();
    lowpasses(b, c, 1, m < 4 ? m + 1 : 5);
    int i = 0;
    for (; m - i >= 4; i += 4)
    {
        shapeAudio(b, c, left, right, i, 4);
        if constexpr (paired)
        {
            if (i > 0)
                smoothShapes(next, i - 4, i, a);
            shapeCalls<shape>(next, i, i + 4);
        }
        lowpasses(b, c, i + 5, m - i < 8 ? m + 1 : i + 9);
    }
    if constexpr (paired)
        smoothShapes(next, i - 4, i, a);
    if (const int rest = m % 4)
        shapeAudio(b, c, left, right, m - rest, rest);
    b.heldCutoff = c.cutoff[m];
    b.frame.k = c.k[m];
}

// Whether a curve's shape calls go beside the previous chunk's coefficients and audio. cos saves
// and checks the floating-point control register on every call, which holds up the calls that
// follow it: back to back they take longer than with other work between them. exp does not, and
// its calls run faster in a loop of their own.
template <int shape> constexpr bool pairs = shape == sine;

// Curves move every sample and call the library up to three times a sample: chunks go through
// in rounds, so that those calls run in loops holding almost nothing else. While anything but
// the shape value moves, a chunk's passes smooth and derive every control; once only the shape
// value moves, which lasts to the end of the block, each chunk's audio goes beside the next
// chunk's shape values.
template <int shape, typename B>
QUARN_INLINE void runCurve(B& b, float* left, float* right, int n) noexcept
{
    union Work
    {
        Chunk all;
        ShapeChunk shapeOnly[2];
    } work;
    int start = 0;
    for (; start < n && !(b.othersSettled && b.levelsSettled); start += chunk)
    {
        Chunk& c = work.all;
        const int m = n - start < chunk ? n - start : chunk;
        float* const l = left + start;
        float* const r = right + start;
        smoothCurve<shape>(b, c, m);
        smoothLevels(b, c, m);
        deriveCurve<B::isStereo>(c, m);
        cutoffCurve(b, c, m);
        filterCurve(b, c, l, r, m);
        deriveControls(b);
        refreshLanes(b);
    }
    if (start >= n)
        return;
    ShapeChunk* c = &work.shapeOnly[0];
    ShapeChunk* next = &work.shapeOnly[1];
    int m = n - start < chunk ? n - start : chunk;
    shapeChunk<shape>(b, *c, m);
    settleShape(b, *c, m);
    for (;;)
    {
        const int after = start + m;
        const int nextLength = n - after < chunk ? n - after : chunk;
        if (pairs<shape> && m == chunk && nextLength == chunk)
        {
            positionsOf(b, *next, chunk);
            next->carried = b.controls.first();
            sweeps(b, *c, m);
            curveRound<shape, true>(b, *c, *next, left + start, right + start, m);
            settleShape(b, *next, chunk);
        }
        else
        {
            sweeps(b, *c, m);
            curveRound<shape, false>(b, *c, *next, left + start, right + start, m);
            if (nextLength > 0)
            {
                shapeChunk<shape>(b, *next, nextLength);
                settleShape(b, *next, nextLength);
            }
        }
        if (nextLength <= 0)
            break;
        std::swap(c, next);
        start = after;
        m = nextLength;
    }
    deriveControls(b);
    refreshLanes(b);
}

// Bit for bit: settings that differ anywhere, even +0 from -0, take the long way.
QUARN_INLINE bool sameSettings(const Settings& a, const Settings& b) noexcept
{
    static_assert(sizeof(Settings) == 2 * sizeof(double) + sizeof(int) + 5 * sizeof(float),
                  "no padding between the settings' bits");
    return std::memcmp(&a, &b, sizeof a) == 0;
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
        return stereo ? fullRun<pump, true>(left, right, numSamples, settings)
                      : fullRun<pump, false>(left, right, numSamples, settings);
    case sine:
        return stereo ? fullRun<sine, true>(left, right, numSamples, settings)
                      : fullRun<sine, false>(left, right, numSamples, settings);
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

template <typename B> QUARN_INLINE void Engine::loadBlock(B& b, const Settings& settings) noexcept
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
    b.phase = phase;
    b.position = fraction(phase);
    b.inc = held.inc;
    b.sampleRate = sampleRate;
    b.ceiling = static_cast<float>(ceilingRatio * sampleRate);
    const float filterTarget =
        (settings.filter > 0.0f || settings.cutoff < transparentCutoff) ? 1.0f : 0.0f;
    b.a = Float4::splat(smoothCoeff);
    b.controls = Float4::set(smoothShape, smoothVolume, smoothPan, smoothFilter);
    b.levels = Float4::set(smoothCutoff, smoothMix, filterBlend, 0.0f);
    b.controlTargets =
        Float4::set(held.controlTargets[0], settings.volume, settings.pan, settings.filter);
    b.levelTargets = Float4::set(settings.cutoff, settings.mix, filterTarget, 0.0f);
    b.controlsSettled = held.controlsSettled &&
                        sameBits(b.controlTargets, Float4::load(held.controlTargets)) == allLanes;
    b.levelsSettled =
        held.levelsSettled && sameBits(b.levelTargets, Float4::load(held.levelTargets)) == allLanes;
    b.target = held.controlTargets[0];
    b.othersSettled =
        b.controlsSettled ||
        (held.othersSettled && (sameBits(b.controlTargets, Float4::load(held.controlTargets)) &
                                otherLanes) == otherLanes);
    b.stale = !held.derived;
    b.open = held.open;
    b.swing = held.swing;
    b.argument = held.sweepArgument;
    b.heldArgument = held.sweepArgument;
    b.sweep = held.sweep;
    b.heldCutoff = held.cutoff;
    loadAudio(b);
}

template <typename B> QUARN_INLINE void Engine::loadAudio(B& b) noexcept
{
    b.frame = {held.lowpass, filterBlend, held.gain, held.gainLeft, held.gainRight, smoothMix};
    if constexpr (B::isStereo)
        b.lanes = StereoFrame::of(b.frame);
    b.lp = Float4::set(lowpassLeft, lowpassRight, 0.0f, 0.0f);
    b.lpLeft = lowpassLeft;
}

template <typename B> QUARN_INLINE void Engine::saveLowpass(const B& b) noexcept
{
    if constexpr (B::isStereo)
    {
        alignas(16) float m[4];
        b.lp.store(m);
        lowpassLeft = m[0];
        lowpassRight = m[1];
    }
    else
    {
        lowpassLeft = b.lpLeft;
    }
}

template <typename B> QUARN_INLINE void Engine::saveBlock(const B& b) noexcept
{
    alignas(16) float c[4];
    alignas(16) float v[4];
    b.controls.store(c);
    b.levels.store(v);
    smoothShape = c[0];
    smoothVolume = c[1];
    smoothPan = c[2];
    smoothFilter = c[3];
    smoothCutoff = v[0];
    smoothMix = v[1];
    filterBlend = v[2];
    phase = b.phase;
    saveLowpass(b);
    held.sweepArgument = b.heldArgument;
    held.sweep = b.sweep;
    held.cutoff = b.heldCutoff;
    held.lowpass = b.frame.k;
    b.controlTargets.withFirst(b.target).store(held.controlTargets);
    b.levelTargets.store(held.levelTargets);
    held.controlsSettled = b.controlsSettled;
    held.othersSettled = b.othersSettled;
    held.levelsSettled = b.levelsSettled;
    held.gain = b.frame.gain;
    held.gainLeft = b.frame.gainLeft;
    held.gainRight = b.frame.gainRight;
    held.open = b.open;
    held.swing = b.swing;
    held.derived = !b.stale;
}

template <typename B>
QUARN_INLINE void Engine::noteQuiet(const B& b, const Settings& settings) noexcept
{
    // A shape value creeping on, unheard, leaves the audio as it is.
    held.quiet =
        b.levelsSettled && b.othersSettled && !b.stale && (b.controlsSettled || creepUnheard(b));
    held.settings = settings;
}

template <int shape, bool stereo>
QUARN_INLINE int Engine::quietRun(float* left, float* right, int numSamples) noexcept
{
    // What the audio reads and nothing more: the full load and store cost more than a short
    // block's audio.
    Block<stereo> b;
    b.phase = phase;
    b.position = fraction(phase);
    b.inc = held.inc;
    b.target = held.controlTargets[0];
    loadAudio(b);
    // Each way stores its own ending: with one shared tail GCC keeps the stereo loops' state
    // worse (1.4 more instructions a frame in stereo SQUARE).
    if (held.controlsSettled)
    {
        const int done = steadyRun<shape>(b, left, right, 0, numSamples);
        phase = b.phase;
        saveLowpass(b);
        return done;
    }
    b.a = Float4::splat(smoothCoeff);
    b.controls = Float4::splat(smoothShape);
    const int done = creepRun<shape>(b, left, right, 0, numSamples);
    phase = b.phase;
    saveLowpass(b);
    smoothShape = b.controls.first();
    held.controlsSettled = b.controlsSettled;
    return done;
}

template <int shape, bool stereo>
void Engine::run(float* left, float* right, int numSamples, const Settings& settings) noexcept
{
    static_assert(shape != pump && shape != sine, "a curve's value moves every sample");
    if (held.quiet && sameSettings(settings, held.settings))
    {
        const int done = quietRun<shape, stereo>(left, right, numSamples);
        if (done == numSamples)
            return;
        left += done;
        right += done;
        numSamples -= done;
    }
    fullRun<shape, stereo>(left, right, numSamples, settings);
}

template <int shape, bool stereo>
void Engine::fullRun(float* left, float* right, int numSamples, const Settings& settings) noexcept
{
    Block<stereo> b;
    loadBlock(b, settings);
    if constexpr (shape == pump || shape == sine)
        runCurve<shape>(b, left, right, numSamples);
    else
        runStepped<shape>(b, left, right, numSamples);
    saveBlock(b);
    // A curve's value moves every sample: whatever it leaves, the block after it runs in full.
    if constexpr (shape == pump || shape == sine)
        held.quiet = false;
    else
        noteQuiet(b, settings);
}

} // namespace quarn
