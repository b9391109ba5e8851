// Any byte block handed to setStateInformation either leaves the saved state byte-identical or
// sets all nine parameters to the values of a block that passes every loading test. The tests are
// written out again here, from the format's rules, rather than borrowed from the loader.

#include "Parameters.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace
{
struct Rule
{
    const char* id;
    double start, end;
};

// Identifiers and ranges as the saved format defines them.
constexpr Rule rules[] = {{"shape", 0, 5}, {"rate", 0, 7},   {"volume", 0, 1},
                          {"pan", 0, 1},   {"filter", 0, 1}, {"cutoff", 40, 20000},
                          {"mix", 0, 1},   {"host", 0, 1},   {"tempo", 30, 300}};
constexpr int numRules = 9;
constexpr int maxBlockBytes = 65536; // larger blocks are never accepted

int ruleIndex(const juce::String& id)
{
    for (int i = 0; i < numRules; ++i)
        if (id == rules[i].id) // exact, case-sensitive
            return i;
    return -1;
}

// strtod in the C locale; the whole text must be one finite number.
bool readNumber(const juce::String& text, double& value)
{
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    const char* begin = text.toRawUTF8();
    char* end = nullptr;
    value = strtod_l(begin, &end, c);
    return end != begin && *end == '\0' && std::isfinite(value);
}

// Complete UTF-8 sequences of at most four bytes, none above U+10FFFF, up to the first zero byte.
bool wellFormedUtf8(const std::uint8_t* text, int length)
{
    for (int i = 0; i < length && text[i] != 0;)
    {
        const std::uint8_t lead = text[i++];
        const int extra = lead < 0x80   ? 0
                          : lead < 0xC0 ? -1
                          : lead < 0xE0 ? 1
                          : lead < 0xF0 ? 2
                          : lead < 0xF8 ? 3
                                        : -1;
        if (extra < 0 || extra > length - i)
            return false;
        std::uint32_t code = lead & (0x7Fu >> extra);
        for (int k = 0; k < extra; ++k, ++i)
        {
            if ((text[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (text[i] & 0x3Fu);
        }
        static constexpr std::uint32_t shortest[] = {0, 0x80, 0x800, 0x10000}; // no overlong form
        if (code > 0x10FFFF || code < shortest[extra])
            return false;
    }
    return true;
}

// No processing instruction once the root element may have started: the only "<?" allowed are
// those in front of the first "<" followed by anything but "?", "!" or "/".
bool noInstructionInsideRoot(const std::uint8_t* text, int length)
{
    const std::uint8_t* end = std::find(text, text + length, std::uint8_t{0});
    const std::string_view view(reinterpret_cast<const char*>(text),
                                static_cast<std::size_t>(end - text));
    std::size_t tag = 0;
    while ((tag = view.find('<', tag)) != std::string_view::npos && tag + 1 < view.size() &&
           (view[tag + 1] == '?' || view[tag + 1] == '!' || view[tag + 1] == '/'))
        ++tag;
    if (view.find("<!DOCTYPE") != std::string_view::npos)
        return false; // document types are refused too
    return tag == std::string_view::npos || view.find("<?", tag) == std::string_view::npos;
}

// Every "&#" starts "&#" digits ";" or "&#x" hex digits ";" (at most eight digits) naming a
// Unicode scalar value other than zero.
bool characterReferencesValid(const std::uint8_t* text, int length)
{
    const std::uint8_t* end = std::find(text, text + length, std::uint8_t{0});
    const std::string view(reinterpret_cast<const char*>(text),
                           static_cast<std::size_t>(end - text));
    for (auto at = view.find('&'); at != std::string::npos; at = view.find('&', at + 1))
    {
        if (at + 1 >= view.size() || view[at + 1] != '#')
        {
            const auto name = view.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", at + 1);
            if (name == at + 1 || name == std::string::npos || view[name] != ';')
                return false;
            continue;
        }
        const bool hex = at + 2 < view.size() && (view[at + 2] == 'x' || view[at + 2] == 'X');
        const auto first = at + (hex ? 3 : 2);
        const auto semicolon = view.find(';', first);
        if (semicolon == std::string::npos || semicolon == first || semicolon - first > 8)
            return false;
        const auto digits = view.substr(first, semicolon - first);
        if (digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
            std::string::npos)
            return false;
        const unsigned long code = std::stoul(digits, nullptr, hex ? 16 : 10);
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

// At most 256 element start tags ("<" then anything but "?", "!" or "/").
bool fewEnoughElements(const std::uint8_t* text, int length)
{
    const std::uint8_t* end = std::find(text, text + length, std::uint8_t{0});
    int starts = 0;
    for (const std::uint8_t* c = text; c + 1 < end; ++c)
        starts += *c == '<' && c[1] != '?' && c[1] != '!' && c[1] != '/';
    return starts <= 256;
}

// No property name twice in an element, and every "base64:" attribute with a '.' announces, before
// it, a plain count of at most nine digits that is no larger than the attribute's length in
// characters.
bool binaryAttributesHonest(const juce::XmlElement& e)
{
    std::vector<std::string> seen; // property names: "base64:" is dropped
    for (int i = 0; i < e.getNumAttributes(); ++i)
    {
        const std::string name = e.getAttributeName(i).toStdString();
        const std::string property = name.rfind("base64:", 0) == 0 ? name.substr(7) : name;
        if (std::find(seen.begin(), seen.end(), property) != seen.end())
            return false;
        seen.push_back(property);
        const std::string value = e.getAttributeValue(i).toStdString();
        const auto dot = value.find('.');
        if (name.rfind("base64:", 0) != 0 || dot == std::string::npos)
            continue;
        if (dot > 9 || value.find_first_not_of("0123456789") < dot)
            return false;
        if (dot > 0 && std::stol(value.substr(0, dot)) > e.getAttributeValue(i).length())
            return false;
    }
    for (const auto* child : e.getChildIterator())
        if (!binaryAttributesHonest(*child))
            return false;
    return true;
}

// The values (indexed like `rules`) of a block that passes every test, or false.
bool expectedValues(const void* data, int size, double (&values)[numRules])
{
    if (data == nullptr || size < 1 || size > maxBlockBytes)
        return false;
    // Header: magic number 0x21324356, text length, both little-endian; then the text.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto word = [bytes](int at)
    {
        return static_cast<std::uint32_t>(bytes[at]) |
               static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
               static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    };
    if (size <= 8 || word(0) != 0x21324356u || static_cast<std::int32_t>(word(4)) <= 0)
        return false;
    const int textBytes = std::min(size - 8, static_cast<int>(word(4)));
    if (!wellFormedUtf8(bytes + 8, textBytes) || !noInstructionInsideRoot(bytes + 8, textBytes) ||
        !fewEnoughElements(bytes + 8, textBytes) || !characterReferencesValid(bytes + 8, textBytes))
        return false;
    // The framework's decoding, with zeros after the text: its parser may step over the end.
    auto text =
        juce::String(juce::CharPointer_UTF8(reinterpret_cast<const char*>(bytes + 8)),
                     juce::CharPointer_UTF8(reinterpret_cast<const char*>(bytes + 8 + textBytes)));
    const auto used = text.getNumBytesAsUTF8();
    text.preallocateBytes(used + 256);
    std::memset(const_cast<char*>(text.toRawUTF8()) + used, 0, 256);
    const auto xml = juce::parseXML(text);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("QUARN_STATE"))
        return false;
    if (!binaryAttributesHonest(*xml))
        return false;
    // Text between the elements carries nothing. A PARAM's id and value are the attributes
    // written exactly so: a "base64:value" is binary data, which a saved state never holds.
    int count = 0;
    bool seen[numRules] = {};
    for (const auto* child : xml->getChildIterator())
    {
        if (child->isTextElement())
            continue;
        if (++count > numRules)
            return false;
        const int r = ruleIndex(child->getStringAttribute("id"));
        if (r < 0 || seen[r] || child->getTagName() != "PARAM")
            return false;
        double v = 0.0;
        if (!readNumber(child->getStringAttribute("value"), v))
            return false;
        if (!(rules[r].start <= v && v <= rules[r].end))
            return false;
        seen[r] = true;
        values[r] = v;
    }
    return count == numRules;
}

juce::MemoryBlock save(QuarnProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI framework;
    QuarnProcessor processor;
    juce::MemoryBlock baseline;
    bool changed = false; // an accepted block has replaced the baseline

    Fixture()
    {
        // Off every default, so that a load that touches one parameter shows.
        const float normalised[numRules] = {0.6f, 0.7f, 0.25f, 0.5f, 0.75f, 0.4f, 0.5f, 0.0f, 0.3f};
        for (int i = 0; i < numRules; ++i)
            processor.parameters.getParameter(rules[i].id)->setValueNotifyingHost(normalised[i]);
        baseline = save(processor);
    }
};

Fixture* fixture = nullptr;

[[noreturn]] void fail(const char* what, const char* id = "")
{
    std::fprintf(stderr, "state loader invariant broken: %s %s\n", what, id);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fixture = new Fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& p = fixture->processor;
    const auto& baseline = fixture->baseline;
    // Each input starts from the same state, whatever the previous one did.
    if (fixture->changed)
    {
        p.setStateInformation(baseline.getData(), static_cast<int>(baseline.getSize()));
        if (save(p) != baseline)
            fail("the baseline does not load back");
        fixture->changed = false;
    }

    const int length = static_cast<int>(std::min<std::size_t>(size, maxBlockBytes + 1));
    double values[numRules] = {};
    const bool valid = expectedValues(data, length, values);

    p.setStateInformation(data, length);
    const auto after = save(p);

    if (!valid)
    {
        if (after != baseline)
            fail("a block that fails a test changed the state");
        return 0;
    }
    fixture->changed = true;
    for (int i = 0; i < numRules; ++i)
    {
        auto* param = p.parameters.getParameter(rules[i].id);
        // The parameter's own step applies (choices, the switch, whole hertz), through the
        // framework's path: stored from the normalised value, read back through it again.
        const float value = static_cast<float>(values[i]);
        const float stored = param->convertFrom0to1(param->convertTo0to1(value));
        const float want = param->convertFrom0to1(param->convertTo0to1(stored));
        const float raw = p.parameters.getRawParameterValue(rules[i].id)->load();
        // A value equal to the one already held is not set again.
        if (raw != want && raw != value)
            fail("an accepted block left a parameter off its value:", rules[i].id);
    }
    // What was accepted must also be what a save writes and a load restores again. Only the
    // parameters are compared: the framework does not write every exotic tag name of extra
    // content back in the form it read it.
    float applied[numRules];
    for (int i = 0; i < numRules; ++i)
        applied[i] = p.parameters.getRawParameterValue(rules[i].id)->load();
    const auto again = save(p);
    p.setStateInformation(again.getData(), static_cast<int>(again.getSize()));
    for (int i = 0; i < numRules; ++i)
        if (p.parameters.getRawParameterValue(rules[i].id)->load() != applied[i])
            fail("a saved state does not restore the parameter", rules[i].id);
    return 0;
}
