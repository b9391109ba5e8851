#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace QuarnState
{
// A saved block is never larger than this; ours is a few hundred bytes.
static constexpr int maxBlockBytes = 65536;

// Reads a "value" text as strtod does in the C locale; fails unless the whole text is one
// finite number.
bool parseValue(const juce::String& text, double& result) noexcept;

// Checks a decoded state tree against the parameters of `state`; true only if every child
// passes. On success, any value the framework would read differently from strtod is rewritten
// to the validated number, so what was checked is what gets applied.
bool validate(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& state);
} // namespace QuarnState
