/*
 * Gives the kernel a value type of four floats whose arithmetic runs on whole lanes. Comparisons
 * yield a Mask4, which either steers select, so that lanes choose between two finished results
 * without a branch, or is reduced by lanes() to a four-bit integer that ordinary code can test
 * against allLanes. The preprocessor keeps one of three blocks, each defining the same functions
 * under the same names, so a change to one has to be made in the other two. The functions hold no
 * state, and smoothed() at the end is written once on top of the shared operators.
 */
#pragma once

// Four float lanes for the engine's kernel, with one back end per instruction set: SSE2, NEON
// (AArch64 only: 32-bit NEON flushes denormals whatever the control register says) and plain
// C++. Every operation is the same IEEE single-precision operation on each lane, rounded to
// nearest, never fused, so every back end gives the same bits as the scalar code it replaces.
// QUARN_SIMD_SSE2, QUARN_SIMD_NEON or QUARN_SIMD_SCALAR picks one; by default the widest the
// target has.

#include <cstdint>
#include <cstring>

#if defined(QUARN_SIMD_SSE2) + defined(QUARN_SIMD_NEON) + defined(QUARN_SIMD_SCALAR) > 1
#error "Choose at most one of QUARN_SIMD_SSE2, QUARN_SIMD_NEON and QUARN_SIMD_SCALAR"
#endif
#if !defined(QUARN_SIMD_SSE2) && !defined(QUARN_SIMD_NEON) && !defined(QUARN_SIMD_SCALAR)
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
// MSVC does not define __SSE2__, so its x64 targets and its 32-bit targets built for SSE2 are
// recognised by their own macros.
#define QUARN_SIMD_SSE2 1
#elif defined(__aarch64__) || defined(_M_ARM64)
// Only this default choice tests for AArch64. Defining QUARN_SIMD_NEON by hand skips the test, and
// the block below uses intrinsics such as vaddvq_u32 that 32-bit NEON does not have.
#define QUARN_SIMD_NEON 1
#else
// A target that matches neither test, 32-bit ARM included, ends up here.
#define QUARN_SIMD_SCALAR 1
#endif
#endif

#if defined(QUARN_SIMD_SSE2)
#include <emmintrin.h>
#elif defined(QUARN_SIMD_NEON)
#include <arm_neon.h>
#endif

// The kernel is many small functions; inlined they keep the block's state in registers. GCC at
// -O2 leaves some of them out of line unless told.
#if defined(__GNUC__) || defined(__clang__)
#define QUARN_INLINE inline __attribute__((always_inline))
// A lambda cannot carry the inline keyword, so it gets the attribute alone.
#define QUARN_INLINE_LAMBDA __attribute__((always_inline))
#elif defined(_MSC_VER)
#define QUARN_INLINE __forceinline
#define QUARN_INLINE_LAMBDA
#else
// Plain inline still matters here: it lets several source files include these definitions without
// breaking the one-definition rule.
#define QUARN_INLINE inline
#define QUARN_INLINE_LAMBDA
#endif

namespace quarn
{
// Masks of lanes, lane 0 in bit 0.
constexpr int allLanes = 0xF;

#if defined(QUARN_SIMD_SSE2)

struct Float4
{
    // There is no constructor, so the struct stays an aggregate and the functions below can wrap a
    // raw register with plain braces.
    __m128 v;

    static QUARN_INLINE Float4 splat(float x) noexcept { return {_mm_set1_ps(x)}; }
    static QUARN_INLINE Float4 set(float a, float b, float c, float d) noexcept
    {
        // The "setr" form takes its arguments in lane order, a in lane 0; _mm_set_ps would reverse
        // them.
        return {_mm_setr_ps(a, b, c, d)};
    }
    // The unaligned forms put no alignment demand on p, but load reads and store writes a full
    // four floats, so p needs that many even if only some lanes matter.
    static QUARN_INLINE Float4 load(const float* p) noexcept { return {_mm_loadu_ps(p)}; }
    QUARN_INLINE void store(float* p) const noexcept { _mm_storeu_ps(p, v); }
    // *a and *b in lanes 0 and 1, zero above.
    static QUARN_INLINE Float4 loadPair(const float* a, const float* b) noexcept
    {
        // _mm_load_ss clears lanes 1 to 3, so interleaving (a 0 0 0) with (b 0 0 0) gives a b 0 0.
        return {_mm_unpacklo_ps(_mm_load_ss(a), _mm_load_ss(b))};
    }
    QUARN_INLINE void storePair(float* a, float* b) const noexcept
    {
        _mm_store_ss(a, v);
        // _mm_store_ss writes lane 0 only, so lane 1 is copied there first. This store comes
        // second in every back end: if a and b are the same address, lane 1 is what remains.
        _mm_store_ss(b, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    QUARN_INLINE float first() const noexcept { return _mm_cvtss_f32(v); }
    QUARN_INLINE Float4 withFirst(float x) const noexcept
    {
        // _mm_move_ss takes lane 0 from its second operand and the other three from its first.
        return {_mm_move_ss(v, _mm_set_ss(x))};
    }
    template <int lane> QUARN_INLINE Float4 broadcast() const noexcept
    {
        // The shuffle pattern is encoded in the instruction, which is why the lane is a template
        // argument and not a run-time one.
        return {_mm_shuffle_ps(v, v, _MM_SHUFFLE(lane, lane, lane, lane))};
    }
    // p[0] and p[1] in lanes 0 and 1, zero above; and back.
    static QUARN_INLINE Float4 loadLow(const float* p) noexcept
    {
        // _mm_loadl_pi replaces just the low half of its first operand, so the zero register
        // supplies lanes 2 and 3. Only two floats are read, so p may point at the last two of an
        // array.
        return {_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p))};
    }
    QUARN_INLINE void storeLow(float* p) const noexcept
    {
        _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
    }
    // Lanes 2 and 3 go to p[0] and p[1], not to p[2] and p[3].
    QUARN_INLINE void storeHigh(float* p) const noexcept
    {
        _mm_storeh_pi(reinterpret_cast<__m64*>(p), v);
    }
    // Lanes 2 and 3 moved down to 0 and 1.
    QUARN_INLINE Float4 upperHalf() const noexcept { return {_mm_movehl_ps(v, v)}; }
    // a0 a1 b0 b1.
    static QUARN_INLINE Float4 lowHalves(Float4 a, Float4 b) noexcept
    {
        return {_mm_movelh_ps(a.v, b.v)};
    }
    // v0 v2 v1 v3.
    QUARN_INLINE Float4 deinterleaved() const noexcept
    {
        // _MM_SHUFFLE names source lanes from the highest result lane down: (3, 1, 2, 0) puts v0
        // in lane 0, v2 in lane 1, v1 in lane 2 and v3 in lane 3.
        return {_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 2, 0))};
    }
    // a0 b0 a1 b1 and a2 b2 a3 b3.
    static QUARN_INLINE Float4 interleaveLow(Float4 a, Float4 b) noexcept
    {
        return {_mm_unpacklo_ps(a.v, b.v)};
    }
    static QUARN_INLINE Float4 interleaveHigh(Float4 a, Float4 b) noexcept
    {
        return {_mm_unpackhi_ps(a.v, b.v)};
    }
    // a0 a2 b0 b2 and a1 a3 b1 b3.
    static QUARN_INLINE Float4 evenLanes(Float4 a, Float4 b) noexcept
    {
        // _mm_shuffle_ps fills the two low result lanes from its first operand and the two high
        // ones from its second, so a and b cannot be swapped.
        return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(2, 0, 2, 0))};
    }
    static QUARN_INLINE Float4 oddLanes(Float4 a, Float4 b) noexcept
    {
        return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 1, 3, 1))};
    }
};

struct Mask4
{
    // The comparisons set a lane to all ones or all zeros. select depends on that, since it mixes
    // bit by bit.
    __m128 m;
};

QUARN_INLINE Float4 operator+(Float4 a, Float4 b) noexcept
{
    return {_mm_add_ps(a.v, b.v)};
}
QUARN_INLINE Float4 operator-(Float4 a, Float4 b) noexcept
{
    return {_mm_sub_ps(a.v, b.v)};
}
QUARN_INLINE Float4 operator*(Float4 a, Float4 b) noexcept
{
    return {_mm_mul_ps(a.v, b.v)};
}
// A NaN on either side makes this comparison false, and likewise < and ==, so a negated test is
// not the same as the opposite comparison.
QUARN_INLINE Mask4 operator>(Float4 a, Float4 b) noexcept
{
    return {_mm_cmpgt_ps(a.v, b.v)};
}
QUARN_INLINE Mask4 operator<(Float4 a, Float4 b) noexcept
{
    return {_mm_cmplt_ps(a.v, b.v)};
}
QUARN_INLINE Mask4 operator==(Float4 a, Float4 b) noexcept
{
    // This compares values, so -0 equals +0 and a NaN differs from itself; sameBits answers the
    // opposite in both cases.
    return {_mm_cmpeq_ps(a.v, b.v)};
}
QUARN_INLINE Float4 select(Mask4 m, Float4 a, Float4 b) noexcept
{
    // Keeps the bits of a under the mask and those of b elsewhere. Both arguments are fully
    // computed beforehand, so neither can count on being skipped.
    return {_mm_or_ps(_mm_and_ps(m.m, a.v), _mm_andnot_ps(m.m, b.v))};
}
// a where a > b, else b (so b for a NaN in either, and for zeros of either sign).
QUARN_INLINE Float4 aboveOr(Float4 a, Float4 b) noexcept
{
    // The instruction returns its second operand when the comparison fails, so order matters:
    // aboveOr(NaN, 1) is 1 but aboveOr(1, NaN) is NaN. With the value first and the limit second,
    // a NaN becomes the limit.
    return {_mm_max_ps(a.v, b.v)};
}
// a where a < b, else b.
QUARN_INLINE Float4 belowOr(Float4 a, Float4 b) noexcept
{
    // Same operand rule as aboveOr: b also wins for a NaN in either operand and for two zeros.
    return {_mm_min_ps(a.v, b.v)};
}
QUARN_INLINE int lanes(Mask4 m) noexcept
{
    // Collects the top bit of each lane; a mask true in lanes 0 and 2 gives 1 + 4 = 5.
    return _mm_movemask_ps(m.m);
}

// The lanes whose bits are the same in a and b.
QUARN_INLINE int sameBits(Float4 a, Float4 b) noexcept
{
    // The casts only relabel the register. Comparing as integers makes a NaN match an identical
    // NaN and tells -0 from +0.
    const __m128i equal = _mm_cmpeq_epi32(_mm_castps_si128(a.v), _mm_castps_si128(b.v));
    return _mm_movemask_ps(_mm_castsi128_ps(equal));
}

// The lanes holding an infinity or a NaN: x - x is 0 for any finite x, NaN for the others.
QUARN_INLINE int nonFinite(Float4 a) noexcept
{
    const __m128 zeroOrNaN = _mm_sub_ps(a.v, a.v);
    // Comparing a value with itself as unordered is true exactly for NaN, so this turns the NaNs
    // of the subtraction into mask bits.
    return _mm_movemask_ps(_mm_cmpunord_ps(zeroOrNaN, zeroOrNaN));
}

// Rows a, b, c, d become columns.
QUARN_INLINE void transpose(Float4& a, Float4& b, Float4& c, Float4& d) noexcept
{
    // The macro assigns its results back to its arguments, so the caller's four rows are
    // overwritten.
    _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v);
}

#elif defined(QUARN_SIMD_NEON)

struct Float4
{
    float32x4_t v;

    static QUARN_INLINE Float4 splat(float x) noexcept { return {vdupq_n_f32(x)}; }
    static QUARN_INLINE Float4 set(float a, float b, float c, float d) noexcept
    {
        const float lanes[4] = {a, b, c, d};
        // The load fills lane 0 from the lowest address, so the array is listed in lane order.
        return {vld1q_f32(lanes)};
    }
    static QUARN_INLINE Float4 load(const float* p) noexcept { return {vld1q_f32(p)}; }
    QUARN_INLINE void store(float* p) const noexcept { vst1q_f32(p, v); }
    static QUARN_INLINE Float4 loadPair(const float* a, const float* b) noexcept
    {
        // Works from the inside out: a goes into lane 0 of a zero vector, then b into lane 1 of
        // that result.
        return {vld1q_lane_f32(b, vld1q_lane_f32(a, vdupq_n_f32(0.0f), 0), 1)};
    }
    QUARN_INLINE void storePair(float* a, float* b) const noexcept
    {
        vst1q_lane_f32(a, v, 0);
        vst1q_lane_f32(b, v, 1);
    }
    QUARN_INLINE float first() const noexcept { return vgetq_lane_f32(v, 0); }
    QUARN_INLINE Float4 withFirst(float x) const noexcept { return {vsetq_lane_f32(x, v, 0)}; }
    template <int lane> QUARN_INLINE Float4 broadcast() const noexcept
    {
        return {vdupq_laneq_f32(v, lane)};
    }
    static QUARN_INLINE Float4 loadLow(const float* p) noexcept
    {
        return {vcombine_f32(vld1_f32(p), vdup_n_f32(0.0f))};
    }
    QUARN_INLINE void storeLow(float* p) const noexcept { vst1_f32(p, vget_low_f32(v)); }
    QUARN_INLINE void storeHigh(float* p) const noexcept { vst1_f32(p, vget_high_f32(v)); }
    QUARN_INLINE Float4 upperHalf() const noexcept
    {
        return {vcombine_f32(vget_high_f32(v), vget_high_f32(v))};
    }
    static QUARN_INLINE Float4 lowHalves(Float4 a, Float4 b) noexcept
    {
        return {vcombine_f32(vget_low_f32(a.v), vget_low_f32(b.v))};
    }
    QUARN_INLINE Float4 deinterleaved() const noexcept
    {
        // Unzipping v with itself gives v0 v2 v0 v2 and v1 v3 v1 v3; joining the two low halves
        // leaves v0 v2 v1 v3.
        return {vcombine_f32(vget_low_f32(vuzp1q_f32(v, v)), vget_low_f32(vuzp2q_f32(v, v)))};
    }
    static QUARN_INLINE Float4 interleaveLow(Float4 a, Float4 b) noexcept
    {
        return {vzip1q_f32(a.v, b.v)};
    }
    static QUARN_INLINE Float4 interleaveHigh(Float4 a, Float4 b) noexcept
    {
        return {vzip2q_f32(a.v, b.v)};
    }
    static QUARN_INLINE Float4 evenLanes(Float4 a, Float4 b) noexcept
    {
        return {vuzp1q_f32(a.v, b.v)};
    }
    static QUARN_INLINE Float4 oddLanes(Float4 a, Float4 b) noexcept
    {
        return {vuzp2q_f32(a.v, b.v)};
    }
};

struct Mask4
{
    uint32x4_t m;
};

QUARN_INLINE Float4 operator+(Float4 a, Float4 b) noexcept
{
    return {vaddq_f32(a.v, b.v)};
}
QUARN_INLINE Float4 operator-(Float4 a, Float4 b) noexcept
{
    return {vsubq_f32(a.v, b.v)};
}
QUARN_INLINE Float4 operator*(Float4 a, Float4 b) noexcept
{
    return {vmulq_f32(a.v, b.v)};
}
QUARN_INLINE Mask4 operator>(Float4 a, Float4 b) noexcept
{
    return {vcgtq_f32(a.v, b.v)};
}
QUARN_INLINE Mask4 operator<(Float4 a, Float4 b) noexcept
{
    return {vcltq_f32(a.v, b.v)};
}
QUARN_INLINE Mask4 operator==(Float4 a, Float4 b) noexcept
{
    return {vceqq_f32(a.v, b.v)};
}
QUARN_INLINE Float4 select(Mask4 m, Float4 a, Float4 b) noexcept
{
    return {vbslq_f32(m.m, a.v, b.v)};
}
// NEON's own maximum and minimum treat NaN and signed zeros otherwise.
QUARN_INLINE Float4 aboveOr(Float4 a, Float4 b) noexcept
{
    // A false comparison selects b, which covers NaN and equal zeros just as the SSE2 maximum
    // does.
    return {vbslq_f32(vcgtq_f32(a.v, b.v), a.v, b.v)};
}
QUARN_INLINE Float4 belowOr(Float4 a, Float4 b) noexcept
{
    return {vbslq_f32(vcltq_f32(a.v, b.v), a.v, b.v)};
}

// Expects each lane to be all ones or all zeros; a partly set lane could lose its weight bit and
// be reported as false.
QUARN_INLINE int laneBits(uint32x4_t all) noexcept
{
    const uint32x4_t weights = {1u, 2u, 4u, 8u};
    // The AND leaves each true lane its own weight. The weights share no bits, so the sum across
    // the lanes equals their OR: lanes 1 and 3 give 2 + 8 = 10.
    return static_cast<int>(vaddvq_u32(vandq_u32(all, weights)));
}
QUARN_INLINE int lanes(Mask4 m) noexcept
{
    return laneBits(m.m);
}

QUARN_INLINE int sameBits(Float4 a, Float4 b) noexcept
{
    return laneBits(vceqq_u32(vreinterpretq_u32_f32(a.v), vreinterpretq_u32_f32(b.v)));
}

QUARN_INLINE int nonFinite(Float4 a) noexcept
{
    // These are the eight exponent bits of a single-precision float, all set only in infinities
    // and NaNs. For 1.0f, 0x3F800000, the AND gives 0x3F800000, which differs, so the lane is not
    // reported.
    const uint32x4_t exponent = vdupq_n_u32(0x7F800000u);
    return laneBits(vceqq_u32(vandq_u32(vreinterpretq_u32_f32(a.v), exponent), exponent));
}

QUARN_INLINE void transpose(Float4& a, Float4& b, Float4& c, Float4& d) noexcept
{
    const float32x4_t ab0 = vzip1q_f32(a.v, b.v); // a0 b0 a1 b1
    const float32x4_t ab1 = vzip2q_f32(a.v, b.v); // a2 b2 a3 b3
    const float32x4_t cd0 = vzip1q_f32(c.v, d.v);
    const float32x4_t cd1 = vzip2q_f32(c.v, d.v);
    // Viewed as two 64-bit lanes, a vector moves its floats in pairs: low joins the first pairs of
    // x and y, high the second ones.
    auto low = [](float32x4_t x, float32x4_t y) {
        return vreinterpretq_f32_f64(
            vzip1q_f64(vreinterpretq_f64_f32(x), vreinterpretq_f64_f32(y)));
    };
    auto high = [](float32x4_t x, float32x4_t y) {
        return vreinterpretq_f32_f64(
            vzip2q_f64(vreinterpretq_f64_f32(x), vreinterpretq_f64_f32(y)));
    };
    // All four interleaved vectors were computed before this point, so overwriting the references
    // loses nothing. low(ab0, cd0) is a0 b0 c0 d0, the first column.
    a.v = low(ab0, cd0);
    b.v = high(ab0, cd0);
    c.v = low(ab1, cd1);
    d.v = high(ab1, cd1);
}

#else

struct Float4
{
    // An array inside the struct, hence the double braces in the initialisers below: the outer
    // pair is for the struct, the inner for the array.
    float v[4];

    static QUARN_INLINE Float4 splat(float x) noexcept { return {{x, x, x, x}}; }
    static QUARN_INLINE Float4 set(float a, float b, float c, float d) noexcept
    {
        return {{a, b, c, d}};
    }
    static QUARN_INLINE Float4 load(const float* p) noexcept { return {{p[0], p[1], p[2], p[3]}}; }
    QUARN_INLINE void store(float* p) const noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = v[i];
    }
    static QUARN_INLINE Float4 loadPair(const float* a, const float* b) noexcept
    {
        return {{*a, *b, 0.0f, 0.0f}};
    }
    QUARN_INLINE void storePair(float* a, float* b) const noexcept
    {
        *a = v[0];
        *b = v[1];
    }
    QUARN_INLINE float first() const noexcept { return v[0]; }
    QUARN_INLINE Float4 withFirst(float x) const noexcept { return {{x, v[1], v[2], v[3]}}; }
    template <int lane> QUARN_INLINE Float4 broadcast() const noexcept { return splat(v[lane]); }
    static QUARN_INLINE Float4 loadLow(const float* p) noexcept
    {
        return {{p[0], p[1], 0.0f, 0.0f}};
    }
    QUARN_INLINE void storeLow(float* p) const noexcept
    {
        p[0] = v[0];
        p[1] = v[1];
    }
    QUARN_INLINE void storeHigh(float* p) const noexcept
    {
        p[0] = v[2];
        p[1] = v[3];
    }
    QUARN_INLINE Float4 upperHalf() const noexcept { return {{v[2], v[3], v[2], v[3]}}; }
    static QUARN_INLINE Float4 lowHalves(Float4 a, Float4 b) noexcept
    {
        return {{a.v[0], a.v[1], b.v[0], b.v[1]}};
    }
    QUARN_INLINE Float4 deinterleaved() const noexcept { return {{v[0], v[2], v[1], v[3]}}; }
    static QUARN_INLINE Float4 interleaveLow(Float4 a, Float4 b) noexcept
    {
        return {{a.v[0], b.v[0], a.v[1], b.v[1]}};
    }
    static QUARN_INLINE Float4 interleaveHigh(Float4 a, Float4 b) noexcept
    {
        return {{a.v[2], b.v[2], a.v[3], b.v[3]}};
    }
    static QUARN_INLINE Float4 evenLanes(Float4 a, Float4 b) noexcept
    {
        return {{a.v[0], a.v[2], b.v[0], b.v[2]}};
    }
    static QUARN_INLINE Float4 oddLanes(Float4 a, Float4 b) noexcept
    {
        return {{a.v[1], a.v[3], b.v[1], b.v[3]}};
    }
};

struct Mask4
{
    // One bool per lane here instead of a bit pattern, so code shared between back ends has to go
    // through select or lanes and leave m alone.
    bool m[4];
};

// op has to return float: the braces reject a narrowing conversion, so a lambda that computed in
// double would not compile.
template <typename Op> QUARN_INLINE Float4 eachLane(Float4 a, Float4 b, Op op) noexcept
{
    return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
}

QUARN_INLINE Float4 operator+(Float4 a, Float4 b) noexcept
{
    return eachLane(a, b, [](float x, float y) { return x + y; });
}
QUARN_INLINE Float4 operator-(Float4 a, Float4 b) noexcept
{
    return eachLane(a, b, [](float x, float y) { return x - y; });
}
QUARN_INLINE Float4 operator*(Float4 a, Float4 b) noexcept
{
    return eachLane(a, b, [](float x, float y) { return x * y; });
}
QUARN_INLINE Mask4 operator>(Float4 a, Float4 b) noexcept
{
    return {{a.v[0] > b.v[0], a.v[1] > b.v[1], a.v[2] > b.v[2], a.v[3] > b.v[3]}};
}
QUARN_INLINE Mask4 operator<(Float4 a, Float4 b) noexcept
{
    return {{a.v[0] < b.v[0], a.v[1] < b.v[1], a.v[2] < b.v[2], a.v[3] < b.v[3]}};
}
QUARN_INLINE Mask4 operator==(Float4 a, Float4 b) noexcept
{
    return {{a.v[0] == b.v[0], a.v[1] == b.v[1], a.v[2] == b.v[2], a.v[3] == b.v[3]}};
}
QUARN_INLINE Float4 select(Mask4 m, Float4 a, Float4 b) noexcept
{
    return {{m.m[0] ? a.v[0] : b.v[0], m.m[1] ? a.v[1] : b.v[1], m.m[2] ? a.v[2] : b.v[2],
             m.m[3] ? a.v[3] : b.v[3]}};
}
QUARN_INLINE Float4 aboveOr(Float4 a, Float4 b) noexcept
{
    // Falling through to y whenever x > y is false is what gives b for a NaN or for two zeros;
    // writing it as x < y ? y : x would return x there.
    return eachLane(a, b, [](float x, float y) { return x > y ? x : y; });
}
QUARN_INLINE Float4 belowOr(Float4 a, Float4 b) noexcept
{
    return eachLane(a, b, [](float x, float y) { return x < y ? x : y; });
}
QUARN_INLINE int lanes(Mask4 m) noexcept
{
    return (m.m[0] ? 1 : 0) | (m.m[1] ? 2 : 0) | (m.m[2] ? 4 : 0) | (m.m[3] ? 8 : 0);
}

QUARN_INLINE std::uint32_t bitsOf(float x) noexcept
{
    std::uint32_t bits;
    // Copying the bytes reads the representation without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

QUARN_INLINE int sameBits(Float4 a, Float4 b) noexcept
{
    int mask = 0;
    for (int i = 0; i < 4; ++i)
        mask |= (bitsOf(a.v[i]) == bitsOf(b.v[i]) ? 1 : 0) << i;
    return mask;
}

QUARN_INLINE int nonFinite(Float4 a) noexcept
{
    int mask = 0;
    for (int i = 0; i < 4; ++i)
        mask |= ((bitsOf(a.v[i]) & 0x7F800000u) == 0x7F800000u ? 1 : 0) << i;
    // Tests the exponent bits as the NEON version does; the SSE2 version reports the same lanes by
    // way of a subtraction.
    return mask;
}

QUARN_INLINE void transpose(Float4& a, Float4& b, Float4& c, Float4& d) noexcept
{
    // The rows are copied first because a, b, c and d are references being overwritten: without
    // the copy, building b would read a lane 1 that the new a had already replaced.
    const Float4 rows[4] = {a, b, c, d};
    a = {{rows[0].v[0], rows[1].v[0], rows[2].v[0], rows[3].v[0]}};
    b = {{rows[0].v[1], rows[1].v[1], rows[2].v[1], rows[3].v[1]}};
    c = {{rows[0].v[2], rows[1].v[2], rows[2].v[2], rows[3].v[2]}};
    d = {{rows[0].v[3], rows[1].v[3], rows[2].v[3], rows[3].v[3]}};
}

#endif

// One one-pole smoothing step per lane: x + a * (target - x).
QUARN_INLINE Float4 smoothed(Float4 x, Float4 target, Float4 a) noexcept
{
    // With a = 0.25 and a target of 1, x goes from 0 to 0.25 and then to 0.4375. Rounding can make
    // a step return x unchanged before the target is reached, and from then on the same target and
    // coefficient leave it there. The form of the expression decides the rounding, so an
    // algebraically equal one could change the bits. If x ever becomes NaN, it stays NaN.
    return x + a * (target - x);
}

} // namespace quarn
