#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace QuarnState
{
// A saved block is never larger than this; ours is a few hundred bytes.
static constexpr int maxBlockBytes = 65536;

// Decodes the framework's XML-in-binary block as getXmlFromBinary does, with guards around its
// parser and tree conversion, which trust their input. Refused: text that is not well-formed
// UTF-8 (a cut or bogus sequence makes the decoder read past the end of the block), a processing
// instruction once the root element has begun (followed by text, the parser loops for ever), a
// document type declaration (its entities can make the parser loop for ever), more
// than 256 elements (it recurses once per level and can run out of stack), an attribute given
// twice in one element (validated in one form, saved in the other), and a "base64:" attribute
// announcing more bytes than it holds (the conversion allocates what it announces).
// Every '&' must start a reference, "&name;" or one naming a Unicode character, and no character
// may be written in an overlong form (the parser steps over the end of its text on other forms);
// the text is followed by zeros besides. A saved
// state never contains any of the refused forms.
std::unique_ptr<juce::XmlElement> decode(const void* data, int sizeInBytes);

// Reads a "value" text as strtod does in the C locale; fails unless the whole text is one
// finite number.
bool parseValue(const juce::String& text, double& result) noexcept;

// Checks a decoded state tree against the parameters of `state`; true only if every child
// passes. On success, every value text is replaced by the validated number, so what was checked
// is what gets applied and the framework never parses the text again.
bool validate(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& state);
} // namespace QuarnState
