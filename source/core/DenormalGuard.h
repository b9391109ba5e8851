#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace quarn
{
// Flushes denormals to zero for its lifetime, but leaves the control register alone when the
// thread flushes already, as many hosts' audio threads do: each write of the register stalls the
// pipeline for about as long as a short block of audio takes.
class DenormalGuard
{
public:
#if defined(__SSE__) || defined(_M_X64)
    using Bits = unsigned;
    static constexpr Bits flushBits =
        0x8040; // MXCSR flush-to-zero (bit 15), denormals-are-zero (6)
    static Bits read() noexcept
    {
        return _mm_getcsr();
    }
    static void write(Bits bits) noexcept
    {
        _mm_setcsr(bits);
    }
#elif defined(__aarch64__)
    using Bits = std::uint64_t;
    static constexpr Bits flushBits = Bits{1} << 24; // FPCR.FZ: inputs and results alike
    static Bits read() noexcept
    {
        Bits bits;
        asm volatile("mrs %0, fpcr" : "=r"(bits));
        return bits;
    }
    static void write(Bits bits) noexcept
    {
        asm volatile("msr fpcr, %0" : : "r"(bits));
    }
#else
    // No known control register: denormals stay as the platform computes them.
    using Bits = unsigned;
    static constexpr Bits flushBits = 0;
    static Bits read() noexcept
    {
        return 0;
    }
    static void write(Bits) noexcept {}
#endif

    DenormalGuard() noexcept : saved(read())
    {
        if ((saved & flushBits) != flushBits)
            write(saved | flushBits);
    }

    ~DenormalGuard()
    {
        if ((saved & flushBits) != flushBits)
            write(saved);
    }

    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    const Bits saved;
};
} // namespace quarn
