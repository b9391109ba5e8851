#pragma once

#include "core/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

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

// A saved state's root element, "QUARN_STATE", holds one "PARAM" element per parameter, each
// with its "id" and its plain "value". Checks a decoded root against the parameter table; true
// only if every child passes, each parameter appearing once with a finite number inside its
// range. values receives the numbers by table index.
bool validate(const juce::XmlElement& root, std::array<double, quarn::numParams>& values);

// A saved state that passed every check: the tree as it was saved (any extra content is kept)
// and its values by table index.
struct Accepted
{
    std::unique_ptr<juce::XmlElement> xml;
    std::array<double, quarn::numParams> values{};
};

// The one reader of saved states for every caller: decode and validate. Empty when the block
// must be ignored as a whole.
std::optional<Accepted> read(const void* data, std::size_t sizeInBytes);

// The saved form of a state tree: the framework's XML-in-binary block (a magic number, the text's
// length, the text on one line and a terminating zero), as hosts store it.
juce::MemoryBlock encode(const juce::XmlElement& root);

// Writes a block through a hidden file beside the target, renamed over it only once every byte is
// on disk: on a full disk or any other failure the target keeps what it held. The framework's
// own File::replaceWithData ignores a failed write and renames an empty or cut file over it.
bool writeFile(const juce::File& target, const juce::MemoryBlock& block);

// The app keeps its state in its settings file as it quits; when that cannot be written (a full
// disk, a file in the way) the user is told on the error stream, where a desktop session's log
// keeps it, instead of finding the changes gone at the next start.
void reportUnsavedSettings(const juce::File& settingsFile);

// A value as the saved text writes it.
juce::String valueText(float value);

// A fresh state tree holding these values, its children in the order the processor keeps them.
std::unique_ptr<juce::XmlElement> stateTree(const quarn::ParamValues& values);

// Sets the "value" of each known "PARAM" child of root to the value of its parameter.
void setValues(juce::XmlElement& root, const quarn::ParamValues& values);

// The tag of the root and of each child.
inline constexpr const char* rootTag = "QUARN_STATE";
inline constexpr const char* childTag = "PARAM";
} // namespace QuarnState
