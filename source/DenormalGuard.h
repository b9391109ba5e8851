#pragma once

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define QUARN_MXCSR 1
#else
#include <juce_audio_basics/juce_audio_basics.h>
#define QUARN_MXCSR 0
#endif

// Flushes denormals to zero for its lifetime, as juce::ScopedNoDenormals does, but leaves the
// control register alone when the thread flushes already, as many hosts' audio threads do: each
// write of the register stalls the pipeline for about as long as a short block of audio takes.
class DenormalGuard
{
public:
#if QUARN_MXCSR
    static constexpr unsigned flushBits = 0x8040; // flush-to-zero (bit 15), denormals-are-zero (6)

    DenormalGuard() noexcept : saved(_mm_getcsr())
    {
        if ((saved & flushBits) != flushBits)
            _mm_setcsr(saved | flushBits);
    }

    ~DenormalGuard()
    {
        if ((saved & flushBits) != flushBits)
            _mm_setcsr(saved);
    }

    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    const unsigned saved;
#else
private:
    juce::ScopedNoDenormals guard;
#endif
};
