#pragma once

// Header-only, on the framework's audio buffers alone, so that the format host, which must not
// link the plug-in's code or the test framework, can share it with the unit tests.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstring>
#include <random>

// The same seed gives the same noise in every program that asks for it.
inline juce::AudioBuffer<float> noiseBuffer(int channels, int samples, unsigned seed,
                                            float peak = 1.0f)
{
    juce::AudioBuffer<float> b(channels, samples);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-peak, peak);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample(c, i, dist(rng));
    return b;
}

// Bit for bit, so that a signed zero or a NaN's payload counts as a difference too.
inline bool sameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp(a.getReadPointer(c), b.getReadPointer(c),
                        sizeof(float) * static_cast<std::size_t>(a.getNumSamples())) != 0)
            return false;
    return true;
}
