#include "State.h"

#include "NumberText.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__APPLE__)
#include <xlocale.h>
#endif
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace
{
// Attributes become the properties of the state tree, which the next save writes back. A name
// given twice (XML forbids it) would be validated in its first form and saved in its last; a
// "base64:" prefix is dropped on the way, so "base64:value" counts as "value". Such an attribute
// becomes binary data whose size is the number before its first '.', allocated as it stands
// ("-1." asks for 2^64 bytes): it must be a plain count no larger than the text could encode.
bool attributesAreSound(const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto& name = element.getAttributeName(i);
        const bool binary = name.startsWith("base64:");
        const auto property = binary ? name.substring(7) : name;
        if (names.contains(property))
            return false;
        names.add(property);
        if (!binary)
            continue;
        const auto& value = element.getAttributeValue(i);
        const int dot = value.indexOfChar('.');
        if (dot < 0)
            continue; // stays text
        const auto count = value.substring(0, dot);
        if (count.length() > 9 || !count.containsOnly("0123456789") ||
            count.getIntValue() > value.length())
            return false;
    }
    for (const auto* child : element.getChildIterator())
        if (!attributesAreSound(*child))
            return false;
    return true;
}

// "&#" must start a reference to a Unicode character, decimal or hexadecimal, closed by ';'. The
// parser takes any digits and code, and on some malformed ones steps over the end of the text it
// is reading, which for a reference that looks like markup is its own unpadded copy.
bool isCharacterReference(const char* text, int available) noexcept
{
    static constexpr std::uint32_t lastCodePoint = 0x10FFFF;
    const bool hex = available > 2 && (text[2] == 'x' || text[2] == 'X');
    std::uint32_t code = 0;
    int digits = 0;
    for (int i = hex ? 3 : 2; i < available; ++i)
    {
        const char c = text[i];
        if (c == ';')
            return digits > 0 && code > 0 && code <= lastCodePoint &&
                   !(code >= 0xD800 && code <= 0xDFFF);
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        if (value < 0 || ++digits > 8)
            return false;
        code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(value);
    }
    return false;
}

// '&' must start a character reference or "&name;" with a name of letters only; the parser's own
// handling of anything else can step over the end of its text.
bool isReference(const char* text, int available) noexcept
{
    if (available > 1 && text[1] == '#')
        return isCharacterReference(text, available);
    int i = 1;
    while (i < available &&
           ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')))
        ++i;
    return i > 1 && i < available && text[i] == ';';
}

double parseInCLocale(const char* text, char** end) noexcept
{
#if defined(_WIN32)
    static const _locale_t c = _create_locale(LC_NUMERIC, "C");
    return _strtod_l(text, end, c);
#else
    // Hosts may set a locale whose decimal separator is a comma; saved states always use a dot.
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text, end, c);
#endif
}

// Fixed-point digits by magnitude, as the framework's text of a double has them.
int decimalsFor(double magnitude) noexcept
{
    if (magnitude < 1.0)
    {
        if (magnitude >= 1.0e-1)
            return 16;
        if (magnitude >= 1.0e-2)
            return 17;
        if (magnitude >= 1.0e-3)
            return 18;
        return magnitude >= 1.0e-4 ? 19 : 20;
    }
    if (magnitude < 1.0e1)
        return 15;
    if (magnitude < 1.0e2)
        return 14;
    if (magnitude < 1.0e3)
        return 13;
    if (magnitude < 1.0e4)
        return 12;
    return magnitude < 1.0e5 ? 11 : 10;
}

// Drops the zeros that say nothing: at the fraction's end (one digit stays after the point),
// a '+' and leading zeros in the exponent, and an exponent of zero.
std::string shortened(std::string text)
{
    const auto e = text.find('e');
    std::string exponent = e == std::string::npos ? "" : text.substr(e + 1);
    std::string mantissa = text.substr(0, e);
    if (mantissa.find('.') != std::string::npos)
    {
        while (mantissa.back() == '0' && mantissa[mantissa.size() - 2] != '.')
            mantissa.pop_back();
    }
    if (exponent.empty())
        return mantissa;
    const bool negative = exponent[0] == '-';
    const auto digits = exponent.find_first_not_of("+-0");
    if (digits == std::string::npos)
        return mantissa;
    return mantissa + (negative ? "e-" : "e") + exponent.substr(digits);
}

// The file that replaces the user's takes its mode (one kept private stays private); a new file
// has the default. Before anything is written into it, and at best: where modes mean nothing
// (a FAT stick), the file is still saved.
void keepModeOf(const juce::File& target, const juce::File& replacement) noexcept
{
#if !defined(_WIN32)
    struct stat existing;
    if (::stat(target.getFullPathName().toRawUTF8(), &existing) == 0)
        ::chmod(replacement.getFullPathName().toRawUTF8(), existing.st_mode & 07777);
#endif
}
} // namespace

std::unique_ptr<juce::XmlElement> QuarnState::decode(const void* data, int sizeInBytes)
{
    // Header: magic number, then the text's length; both little-endian 32-bit.
    static constexpr int headerBytes = 8;
    static constexpr juce::uint32 xmlMagic = 0x21324356;
    // Room for the parser's overreads; each stops at the first zero it meets.
    static constexpr int paddingBytes = 64;
    // The parser recurses once per level of nesting; a state has ten elements, two levels.
    static constexpr int maxElements = 256;
    // Its entity expansion can loop for ever; a saved state never declares a document type.
    static constexpr const char* doctype = "<!DOCTYPE";
    static constexpr int doctypeBytes = 9;

    if (data == nullptr || sizeInBytes <= headerBytes ||
        juce::ByteOrder::littleEndianInt(data) != xmlMagic)
        return {};
    const auto length =
        static_cast<int>(juce::ByteOrder::littleEndianInt(static_cast<const char*>(data) + 4));
    if (length <= 0)
        return {};

    const char* bytes = static_cast<const char*>(data) + headerBytes;
    const int textBytes = std::min(sizeInBytes - headerBytes, length);
    if (!juce::CharPointer_UTF8::isValidString(bytes, textBytes))
        return {};

    // Before the root element, declarations and comments ("<?", "<!") are the parser's to skip.
    bool inRoot = false;
    int elements = 0;
    for (int i = 0; i < textBytes && bytes[i] != 0; ++i)
    {
        // Up to the very last byte: a lone '&' there starts no reference either.
        if (bytes[i] == '&' && !isReference(bytes + i, textBytes - i))
            return {};
        // Overlong forms hide markup characters from the checks here ("\xC0\xBC" is '<').
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const auto second = i + 1 < textBytes ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        if (lead == 0xC0 || lead == 0xC1 || (lead == 0xE0 && second < 0xA0) ||
            (lead == 0xF0 && second < 0x90))
            return {};
        if (bytes[i] != '<')
            continue;
        const char next = i + 1 < textBytes ? bytes[i + 1] : '\0';
        if (next == '\0')
            break; // the text ends here for the parser
        if (next == '?' && inRoot)
            return {};
        if (next == '!' && textBytes - i >= doctypeBytes &&
            std::strncmp(bytes + i, doctype, doctypeBytes) == 0)
            return {};
        if (next != '?' && next != '!' && next != '/')
        {
            inRoot = true;
            if (++elements > maxElements)
                return {};
        }
    }
    auto text = juce::String::fromUTF8(bytes, textBytes);
    const auto used = text.getNumBytesAsUTF8();
    text.preallocateBytes(used + paddingBytes);
    // The text's own storage, now unshared and large enough.
    auto* storage = const_cast<char*>(text.toRawUTF8());
    std::fill(storage + used, storage + used + paddingBytes + 1, '\0');
    auto xml = juce::parseXML(text);
    if (xml == nullptr || !attributesAreSound(*xml))
        return {};
    return xml;
}

bool QuarnState::parseValue(const juce::String& text, double& result) noexcept
{
    const char* begin = text.toRawUTF8();
    char* end = nullptr;
    const double value = parseInCLocale(begin, &end);
    if (end == begin || *end != '\0' || !std::isfinite(value))
        return false;
    result = value;
    return true;
}

bool QuarnState::validate(const juce::XmlElement& root,
                          std::array<double, quarn::numParams>& values)
{
    // Text between the elements carries nothing: the state tree has no place for it.
    std::size_t count = 0;
    std::array<bool, quarn::numParams> seen{};
    std::array<double, quarn::numParams> found{};
    for (const auto* child : root.getChildIterator())
    {
        if (child->isTextElement())
            continue;
        // Exactly as written: the tag of each child is a key of the state tree.
        if (++count > quarn::numParams || child->getTagName() != childTag)
            return false;
        const auto index = quarn::findParam(child->getStringAttribute("id").toRawUTF8());
        if (index == quarn::numParams || seen[index])
            return false;

        double value = 0.0;
        if (!parseValue(child->getStringAttribute("value"), value))
            return false;
        const auto& info = quarn::params[index];
        if (!(static_cast<double>(info.start) <= value && value <= static_cast<double>(info.end)))
            return false;
        seen[index] = true;
        found[index] = value;
    }
    if (count != quarn::numParams)
        return false;
    values = found;
    return true;
}

std::optional<QuarnState::Accepted> QuarnState::read(const void* data, std::size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > static_cast<std::size_t>(maxBlockBytes))
        return {};
    Accepted accepted;
    accepted.xml = decode(data, static_cast<int>(sizeInBytes));
    if (accepted.xml == nullptr || !accepted.xml->hasTagName(rootTag) ||
        !validate(*accepted.xml, accepted.values))
        return {};
    return accepted;
}

juce::MemoryBlock QuarnState::encode(const juce::XmlElement& root)
{
    // Magic number, then the text's length, both little-endian 32-bit; the text ends in a zero.
    static constexpr int xmlMagic = 0x21324356;
    static constexpr int headerBytes = 8;
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out(block, false);
        out.writeInt(xmlMagic);
        out.writeInt(0);
        root.writeTo(out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte(0);
    }
    const auto length = static_cast<juce::uint32>(block.getSize() - headerBytes - 1);
    auto* bytes = static_cast<juce::uint8*>(block.getData());
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<juce::uint8>(length >> (8 * i));
    return block;
}

juce::String QuarnState::valueText(float value)
{
    // The framework's text of the float widened to a double, as the processor's state tree holds
    // it, in the classic locale whatever the process's global one: a state is read in any.
    const auto number = static_cast<double>(value);
    const double magnitude = std::abs(number);
    if (!std::isfinite(number))
        return juce::String(number);
    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
        return shortened(numberText(number, 15, true).toStdString());
    const bool whole = static_cast<double>(static_cast<int>(number)) == number;
    return shortened(numberText(number, whole ? 1 : decimalsFor(magnitude)).toStdString());
}

std::unique_ptr<juce::XmlElement> QuarnState::stateTree(const quarn::ParamValues& values)
{
    // The processor keeps its parameters' children sorted by id.
    std::array<std::size_t, quarn::numParams> order{};
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [](std::size_t a, std::size_t b)
              { return std::strcmp(quarn::params[a].id, quarn::params[b].id) < 0; });

    auto root = std::make_unique<juce::XmlElement>(rootTag);
    for (const auto index : order)
    {
        auto* child = root->createNewChildElement(childTag);
        child->setAttribute("id", quarn::params[index].id);
        child->setAttribute("value", valueText(values[index]));
    }
    return root;
}

void QuarnState::setValues(juce::XmlElement& root, const quarn::ParamValues& values)
{
    for (auto* child : root.getChildWithTagNameIterator(childTag))
    {
        const auto index = quarn::findParam(child->getStringAttribute("id").toRawUTF8());
        if (index < quarn::numParams)
            child->setAttribute("value", valueText(values[index]));
    }
}

void QuarnState::reportUnsavedSettings(const juce::File& settingsFile)
{
    std::fprintf(stderr,
                 "tessoly-quarn: could not save the settings to %s; the changes since they were "
                 "last saved are lost\n",
                 settingsFile.getFullPathName().toRawUTF8());
    std::fflush(stderr);
}

bool QuarnState::writeFile(const juce::File& target, const juce::MemoryBlock& block)
{
    juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    {
        // Unbuffered: a buffered stream reports a short write only from a flush whose result
        // nobody sees.
        juce::FileOutputStream out(temp.getFile(), 0);
        if (!out.openedOk())
            return false;
        keepModeOf(target, temp.getFile());
        if (!out.write(block.getData(), block.getSize()))
            return false;
        out.flush(); // fsync: a disk that fills at the last moment fails here
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}
