#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace QuarnState
{
// A saved block is never larger than this; ours is a few hundred bytes.
static constexpr int maxBlockBytes = 65536;

// Decodes the framework's XML-in-binary block as getXmlFromBinary does, with three guards around
// its parser, which trusts its input: text that is not well-formed UTF-8 is refused (a cut or
// bogus sequence makes it read past the end of the block), so is a processing instruction once
// the root element has begun (followed by text, the parser loops for ever), and the text is
// followed by zeros (a character reference cut short makes it step over the terminating zero).
// Saved states never contain either refused form.
std::unique_ptr<juce::XmlElement> decode(const void* data, int sizeInBytes);

// Reads a "value" text as strtod does in the C locale; fails unless the whole text is one
// finite number.
bool parseValue(const juce::String& text, double& result) noexcept;

// Checks a decoded state tree against the parameters of `state`; true only if every child
// passes. On success, any value the framework would read differently from strtod is rewritten
// to the validated number, so what was checked is what gets applied.
bool validate(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& state);
} // namespace QuarnState
