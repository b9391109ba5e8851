#pragma once

#include "core/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// Parameter identifiers, in host index order.
namespace ParamIds
{
inline constexpr const char* shape = quarn::params[quarn::shapeParam].id;
inline constexpr const char* rate = quarn::params[quarn::rateParam].id;
inline constexpr const char* volume = quarn::params[quarn::volumeParam].id;
inline constexpr const char* pan = quarn::params[quarn::panParam].id;
inline constexpr const char* filter = quarn::params[quarn::filterParam].id;
inline constexpr const char* cutoff = quarn::params[quarn::cutoffParam].id;
inline constexpr const char* mix = quarn::params[quarn::mixParam].id;
inline constexpr const char* host = quarn::params[quarn::hostParam].id;
inline constexpr const char* tempo = quarn::params[quarn::tempoParam].id;
} // namespace ParamIds

// Names of the six shapes, in index order.
extern const juce::StringArray shapes;
// Names of the eight cycle lengths, parallel to beats.
extern const juce::StringArray rates;
// Cycle length of each rate in quarter-note beats; "1 bar" is always four.
inline constexpr const std::array<double, 8>& beats = quarn::cycleBeats;
