#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// Parameter identifiers, in host index order.
namespace ParamIds
{
inline constexpr const char* shape = "shape";
inline constexpr const char* rate = "rate";
inline constexpr const char* volume = "volume";
inline constexpr const char* pan = "pan";
inline constexpr const char* filter = "filter";
inline constexpr const char* cutoff = "cutoff";
inline constexpr const char* mix = "mix";
inline constexpr const char* host = "host";
inline constexpr const char* tempo = "tempo";

inline constexpr std::array<const char*, 9> all{shape,  rate, volume, pan,  filter,
                                                cutoff, mix,  host,   tempo};
} // namespace ParamIds

// Names of the six shapes, in index order.
extern const juce::StringArray shapes;
// Names of the eight cycle lengths, parallel to beats.
extern const juce::StringArray rates;
// Cycle length of each rate in quarter-note beats; "1 bar" is always four.
extern const std::array<double, 8> beats;
