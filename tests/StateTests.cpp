/*
 * Checks how the processor's state is saved, loaded and written to a file. Helpers build a block
 * from text, so a test can damage the header, the XML or a single value and hand the bytes to
 * load; savedState then shows what the processor holds. A load is expected to take a block whole
 * or leave the processor as it was, and the saved text to follow the value held, not the text
 * loaded. The file tests lower a resource limit and set the umask, both of which apply to the
 * whole process while they run.
 */
#include "PluginProcessor.h"
#include "State.h"
#include "support/GlobalLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// The strings go into the XML as they stand, with no escaping, which lets a case put a character
// reference into a value.
struct Child
{
    std::string tag, id, value;
    // False leaves the attribute out altogether, which is a different case from a value that is
    // present but empty.
    bool hasValue = true;
};

// A state that differs from the defaults everywhere, so an accepted load is visible.
std::vector<Child> validChildren()
{
    // The order matters: the index constants below and the bare indices 2, 6 and 8 in the tests
    // count on it. It must also agree with validValues.
    return {{"PARAM", "shape", "3"},  {"PARAM", "rate", "6"},     {"PARAM", "volume", "0.42"},
            {"PARAM", "pan", "0.25"}, {"PARAM", "filter", "0.6"}, {"PARAM", "cutoff", "1234"},
            {"PARAM", "mix", "0.5"},  {"PARAM", "host", "0"},     {"PARAM", "tempo", "98.5"}};
}

const std::map<std::string, float> validValues{{"shape", 3},   {"rate", 6},      {"volume", 0.42f},
                                               {"pan", 0.25f}, {"filter", 0.6f}, {"cutoff", 1234},
                                               {"mix", 0.5f},  {"host", 0},      {"tempo", 98.5f}};

std::string xmlText(const std::vector<Child>& children, const std::string& root = "QUARN_STATE")
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">";
    for (const auto& c : children)
    {
        s += "<" + c.tag + " id=\"" + c.id + "\"";
        if (c.hasValue)
            s += " value=\"" + c.value + "\"";
        s += "/>";
    }
    return s + "</" + root + ">";
}

// Byte i takes bits 8i to 8i + 7, so the result does not depend on the machine's byte order. The
// magic 0x21324356 is stored as 56 43 32 21. The four bytes at the given offset must already
// exist.
void putLE(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The framework's XML block: magic, length, text, zero byte.
Bytes block(const std::string& text, std::uint32_t magic = 0x21324356)
{
    // Filling with zeros also supplies the closing zero byte, which the copy below does not reach.
    Bytes b(8 + text.size() + 1, 0);
    putLE(b, 0, magic);
    // The length counts the text alone, without the header or the closing zero.
    putLE(b, 4, static_cast<std::uint32_t>(text.size()));
    std::copy(text.begin(), text.end(), b.begin() + 8);
    return b;
}

Bytes savedState(QuarnProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation(mb);
    const auto* data = static_cast<const std::uint8_t*>(mb.getData());
    return Bytes(data, data + mb.getSize());
}

void load(QuarnProcessor& p, const Bytes& b)
{
    // An empty vector becomes a null pointer with size 0, so the "empty" case also covers a host
    // that passes no data.
    p.setStateInformation(b.empty() ? nullptr : b.data(), static_cast<int>(b.size()));
}

// Every parameter set off its default, as a host sets it.
void setValidValues(QuarnProcessor& p)
{
    for (const auto& [id, value] : validValues)
    {
        auto* parameter = p.parameters.getParameter(id);
        // The host interface takes normalised values, so the real value is converted through the
        // parameter's own range first.
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }
}

// The list is taken by value, so the caller's fixture stays intact. The index is not checked and
// must lie inside the list.
std::vector<Child> with(std::vector<Child> children, std::size_t index, const std::string& value)
{
    children[index].value = value;
    return children;
}

std::string repeated(const std::string& s, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += s;
    return result;
}

constexpr std::size_t shapeIndex = 0;
constexpr std::size_t panIndex = 3;
constexpr std::size_t cutoffIndex = 5;
constexpr std::size_t hostIndex = 7;

// The last normalised value the processor reported to its host, per parameter index.
struct HostView : juce::AudioProcessorListener
{
    std::map<int, float> reported;

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        // A later report replaces an earlier one, so after a load the map shows where the host
        // believes each reported parameter ended.
        reported[index] = value;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

TEST(State, roundTripRestoresEveryParameter)
{
    QuarnProcessor source;
    setValidValues(source);
    const auto saved = savedState(source);
    // Nine bytes are the header and the closing zero, so anything above that means there is text.
    ASSERT_GT(saved.size(), 9u);
    ASSERT_LT(saved.size(), 1024u);
    // The lowest byte of the magic comes first.
    EXPECT_EQ(saved[0], 0x56);
    EXPECT_EQ(saved.back(), 0);

    QuarnProcessor target;
    load(target, saved);
    for (const auto& [id, value] : validValues)
        EXPECT_FLOAT_EQ(target.parameters.getRawParameterValue(id)->load(), value) << id;
    // Comparing bytes as well as values also catches a difference in the order or the wording of
    // the saved text.
    EXPECT_EQ(savedState(target), saved);
}

TEST(State, acceptsOrRejectsEachBlockAsAWhole)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        bool accepted;
        // Names only the parameters that should depart from validValues; the others are still
        // checked against it.
        std::map<std::string, float> differences = {}; // from validValues when accepted
    };

    const auto valid = validChildren();
    auto shortBlock = block(xmlText(valid));
    // Only the magic and the length field remain, one byte short of the smallest block with no
    // text.
    shortBlock.resize(8);
    auto lengthZero = block(xmlText(valid));
    putLE(lengthZero, 4, 0);
    auto lengthNegative = block(xmlText(valid));
    // With the top bit set, the field is negative when read as a signed 32-bit number.
    putLE(lengthNegative, 4, 0x80000000u);
    auto lengthTooLarge = block(xmlText(valid));
    putLE(lengthTooLarge, 4, 100000);
    auto largest = block(xmlText(valid));
    // The padding follows the text and the length field is left alone, so only the total size
    // differs between this block and the next, one byte over the limit.
    largest.resize(65536, 0);
    auto tooLarge = block(xmlText(valid));
    tooLarge.resize(65537, 0);

    auto eight = valid;
    eight.pop_back();
    auto ten = valid;
    ten.push_back({"PARAM", "pan", "0.25"});
    auto lowerType = valid;
    lowerType[2].tag = "param";
    auto capitalId = valid;
    capitalId[2].id = "Volume";
    auto unknownId = valid;
    unknownId[2].id = "depth";
    auto duplicate = valid;
    // This overwrites mix, so there are still nine children with known ids and legal values. Only
    // the repeated pan, and the mix it displaced, can cause the rejection.
    duplicate[6] = {"PARAM", "pan", "0.25"};
    auto noValue = valid;
    noValue[panIndex].hasValue = false;
    auto reversed = std::vector<Child>(valid.rbegin(), valid.rend());
    const auto withNote = [&valid](const std::string& note)
    {
        auto text = xmlText(valid);
        // The search starts at the root tag because the XML declaration before it ends in a
        // closing bracket of its own.
        return text.replace(text.find('>', text.find("<QUARN_STATE")), 1,
                            " note=\"" + note + "\">");
    };
    const auto accented = withNote("caf\xC3\xA9");
    auto cutInsideCharacter = block(accented);
    // The accented letter takes two bytes, C3 A9. The offset of C3 plus one is a length that keeps
    // C3 and drops A9, so the text ends halfway through the character.
    putLE(cutInsideCharacter, 4, static_cast<std::uint32_t>(accented.find('\xC3') + 1));

    // Many rejected cases differ from the valid fixture in one respect, so a failure points at one
    // rule. Some pairs mark a boundary: 65536 bytes pass and 65537 do not, shape 5 passes and 6
    // does not. In the accepted base64 case, four characters of six bits make 24 bits, the 3 bytes
    // announced.
    const Case cases[] = {
        {"the valid fixture", block(xmlText(valid)), true},
        {"children in any order", block(xmlText(reversed)), true},
        {"root tag in lower case", block(xmlText(valid, "quarn_state")), true},
        {"length field beyond the data", lengthTooLarge, true},
        {"exactly 65536 bytes", largest, true},
        {"text in UTF-8 beyond ASCII", block(accented), true},
        {"text that is not UTF-8", block(withNote("\xFF\xFE\xC3")), false},
        {"length field cutting a character", cutInsideCharacter, false},
        {"character reference cut short by the end",
         block(xmlText(valid).substr(0, xmlText(valid).find("</QUARN")) + "&#x"), false},
        {"elements nested thousands deep",
         block(xmlText(valid).insert(xmlText(valid).find("<PARAM"), repeated("<a>", 9000))), false},
        {"pan written with a character reference",
         block(xmlText(with(valid, panIndex, "&#48;.5"))),
         true,
         {{"pan", 0.5f}}},
        {"a character reference to no character", block(withNote("&#xAEEEEEEE;")), false},
        {"an ampersand that starts no reference", block(withNote("fish && chips")), false},
        {"a character in an overlong form", block(withNote("\xC0\xBC")), false},
        {"a value given twice",
         block(xmlText(valid).insert(xmlText(valid).find("/>"), " value=\"1\"")), false},
        {"a value given twice, once as base64",
         block(xmlText(valid).insert(xmlText(valid).find("/>"), " base64:value=\"0.\"")), false},
        {"a base64 attribute announcing 2^64 bytes",
         block(xmlText(valid).insert(xmlText(valid).find("/>"), " base64:x=\"-1.AAAA\"")), false},
        {"a base64 attribute that holds what it announces",
         block(xmlText(valid).insert(xmlText(valid).find("/>"), " base64:x=\"3.AAAA\"")), true},
        {"a document type declaration",
         block(xmlText(valid).insert(xmlText(valid).find("<QUARN"), "<!DOCTYPE QUARN_STATE>")),
         false},
        {"processing instruction before the root", block(std::string("<?app x?>") + xmlText(valid)),
         true},
        {"processing instruction inside the root, then text",
         block(xmlText(valid).insert(xmlText(valid).find("<PARAM"), "<?app x?>text")), false},
        {"empty", {}, false},
        {"65537 bytes", tooLarge, false},
        {"shorter than 9 bytes", shortBlock, false},
        {"wrong magic", block(xmlText(valid), 0x21324357), false},
        {"length field 0", lengthZero, false},
        {"negative length field", lengthNegative, false},
        {"a lone ampersand after the root", block(xmlText(valid) + "&"), false},
        {"not XML", block("QUARN_STATE, honest"), false},
        {"another root tag", block(xmlText(valid, "QUARN_PRESET")), false},
        {"eight children", block(xmlText(eight)), false},
        {"ten children", block(xmlText(ten)), false},
        {"child type in lower case", block(xmlText(lowerType)), false},
        {"id with a capital", block(xmlText(capitalId)), false},
        {"id naming no parameter", block(xmlText(unknownId)), false},
        {"repeated id", block(xmlText(duplicate)), false},
        {"pan 0.5", block(xmlText(with(valid, panIndex, "0.5"))), true, {{"pan", 0.5f}}},
        {"pan with a leading space",
         block(xmlText(with(valid, panIndex, " 0.5"))),
         true,
         {{"pan", 0.5f}}},
        {"pan hexadecimal, applied as read",
         block(xmlText(with(valid, panIndex, "0x1p-1"))),
         true,
         {{"pan", 0.5f}}},
        {"pan with a trailing space", block(xmlText(with(valid, panIndex, "0.5 "))), false},
        {"pan with a trailing letter", block(xmlText(with(valid, panIndex, "0.5x"))), false},
        {"pan empty", block(xmlText(with(valid, panIndex, ""))), false},
        {"pan absent", block(xmlText(noValue)), false},
        {"pan without digits", block(xmlText(with(valid, panIndex, "half"))), false},
        {"pan NaN", block(xmlText(with(valid, panIndex, "nan"))), false},
        {"pan infinite", block(xmlText(with(valid, panIndex, "inf"))), false},
        {"pan zero with a ten-digit exponent",
         block(xmlText(with(valid, panIndex, "0e9999999999"))),
         true,
         {{"pan", 0.0f}}},
        {"pan out of range", block(xmlText(with(valid, panIndex, "1.01"))), false},
        {"cutoff 1e3", block(xmlText(with(valid, cutoffIndex, "1e3"))), true, {{"cutoff", 1000}}},
        {"cutoff 39.9", block(xmlText(with(valid, cutoffIndex, "39.9"))), false},
        {"cutoff 20000.5", block(xmlText(with(valid, cutoffIndex, "20000.5"))), false},
        {"tempo 29", block(xmlText(with(valid, 8, "29"))), false},
        {"shape 6", block(xmlText(with(valid, 0, "6"))), false},
        {"shape 5", block(xmlText(with(valid, 0, "5"))), true, {{"shape", 5}}},
        {"host 1", block(xmlText(with(valid, hostIndex, "1"))), true, {{"host", 1}}},
        {"bad value in the ninth child", block(xmlText(with(valid, 8, "fast"))), false},
    };

    for (const auto& c : cases)
    {
        QuarnProcessor p;
        const auto before = savedState(p);
        load(p, c.bytes);
        if (!c.accepted)
        {
            // Comparing the whole saved state catches a load that was applied in part. With a bad
            // value in the ninth child, the eight good ones before it must not have taken effect
            // either.
            EXPECT_EQ(savedState(p), before) << c.what;
            continue;
        }
        auto expected = validValues;
        for (const auto& [id, value] : c.differences)
            expected[id] = value;
        for (const auto& [id, value] : expected)
            EXPECT_FLOAT_EQ(p.parameters.getRawParameterValue(id)->load(), value)
                << c.what << ": " << id;
    }
}

// Saved texts stay as the framework writes them in the classic locale, which earlier versions
// saved: every magnitude's number of digits, whole numbers, exponents both ways, and each
// parameter's range stepped through.
TEST(State, valueTextIsTheFrameworksTextOfTheValue)
{
    // The list includes both zeros, a denormal (1.0e-45f) and 16777216, which is 2 to the power
    // 24, beyond which a float no longer holds every whole number.
    std::vector<float> values{
        0.0f,    -0.0f,    1.0f,     -1.0f,    0.5f,      0.1f,      0.099f,     0.01f,
        0.0099f, 0.001f,   9.9e-4f,  1.0e-4f,  9.9e-5f,   1.0e-5f,   1.01e-5f,   9.99e-6f,
        1.5e-7f, 1.0e-38f, 1.0e-45f, 9.99f,    10.5f,     99.99f,    123.456f,   999.9f,
        1234.5f, 9999.5f,  12345.6f, 99999.9f, 123456.7f, 999999.9f, 1.0e6f,     1.5e6f,
        2.0e7f,  3.4e38f,  -0.42f,   -98.5f,   2.0e9f,    -2.0e9f,   16777216.0f};
    // There are 1001 points because both ends are included; a range from 0 to 1 gives 0.5 at i =
    // 500.
    for (const auto& info : quarn::params)
        for (int i = 0; i <= 1000; ++i)
            values.push_back(info.start +
                             (info.end - info.start) * static_cast<float>(i) / 1000.0f);
    juce::Random random(7);
    for (int i = 0; i < 20000; ++i)
    {
        // Random bit patterns spread over all exponents, whereas random numbers from one range
        // would gather near its upper end.
        const auto bits = static_cast<std::uint32_t>(random.nextInt());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        // Patterns with all exponent bits set are infinities or NaNs and are passed over, so
        // slightly fewer than 20000 values are added.
        if (std::isfinite(value))
            values.push_back(value);
    }
    // The float is widened to double before the framework writes it, so the expected text is that
    // of the double. The assertion stops at the first mismatch instead of printing thousands.
    for (const float value : values)
        ASSERT_EQ(QuarnState::valueText(value), juce::var(static_cast<double>(value)).toString())
            << value;
}

// A host may set its process's global locale to one with a decimal comma and digit groups; a
// state saved there is read in every other, so it must be saved as anywhere else.
TEST(State, savedAlikeWhateverTheGlobalLocale)
{
    QuarnProcessor source;
    setValidValues(source);
    const auto classic = savedState(source);
    Bytes saved;
    {
        // The inner scope destroys this object before the comparison and the load below.
        const GlobalLocale commaAndGroups(',', '.');
        saved = savedState(source);
    }
    // As strings, the two states appear as readable text when they differ.
    EXPECT_EQ(std::string(saved.begin(), saved.end()), std::string(classic.begin(), classic.end()));
    QuarnProcessor target;
    load(target, saved);
    for (const auto& [id, value] : validValues)
        EXPECT_FLOAT_EQ(target.parameters.getRawParameterValue(id)->load(), value) << id;
}

TEST(State, valueTextIsReadAsStrtodReadsIt)
{
    struct Case
    {
        const char* text;
        bool ok;
        double value;
    };
    // The whole text must be used up: strtod reads "0,5" as 0 and "1e" as 1, leaving characters
    // behind, so both are refused. "1e999" overflows, and infinities and NaNs are refused although
    // strtod knows them.
    const Case cases[] = {
        {"0.5", true, 0.5},     {"  0.5", true, 0.5}, {"+2", true, 2.0}, {"-1e-3", true, -0.001},
        {"1e3", true, 1000},    {".5", true, 0.5},    {"5.", true, 5.0}, {"0,5", false, 0},
        {"", false, 0},         {" ", false, 0},      {"1e", false, 0},  {"1e999", false, 0},
        {"infinity", false, 0}, {"-nan", false, 0},
    };
    for (const auto& c : cases)
    {
        // No case expects this number, so a parse that reports success without storing a value
        // fails below.
        double v = -123.0;
        EXPECT_EQ(QuarnState::parseValue(c.text, v), c.ok) << '"' << c.text << '"';
        if (c.ok)
        {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(State, extraContentInAnAcceptedTreeIsKeptAndSavedAgain)
{
    auto children = validChildren();
    auto text = xmlText(children);
    // 13 is the length of the root's opening tag, brackets included.
    text.replace(text.find("<QUARN_STATE>"), 13, "<QUARN_STATE note=\"kept\">");
    QuarnProcessor p;
    load(p, block(text));
    const auto saved = savedState(p);
    // Drops the 8 header bytes and the closing zero, leaving the XML.
    const std::string asText(saved.begin() + 8, saved.end() - 1);
    EXPECT_NE(asText.find("note=\"kept\""), std::string::npos) << asText;
}

TEST(State, restoreLeavesEveryParameterAtTheExactNormalisedFormOfItsValue)
{
    // A host may write any normalised value, and the framework leaves a parameter alone when the
    // restored value means the same. The host must hear of the value every parameter ends at.
    struct Case
    {
        const char* what;
        std::size_t index;
        float written;
        const char* restored;
        float expected;
    };
    // Shape runs from 0 to 5, so its steps lie 0.2 apart in normalised form. A written 0.45 means
    // 2.25, which is nearest to 2; restoring "2" must move the parameter to exactly 0.4, although
    // the shape it stands for has not changed.
    const Case cases[] = {
        {"switch left on at 0.67, restored on", hostIndex, 0.67f, "1", 1.0f},
        {"switch left off at 0.2, restored off", hostIndex, 0.2f, "0", 0.0f},
        {"switch left off at 0.2, restored on", hostIndex, 0.2f, "1", 1.0f},
        {"shape left between SQUARE and GATE, restored SQUARE", shapeIndex, 0.45f, "2", 0.4f},
        {"shape left near GATE, restored GATE", shapeIndex, 0.62f, "3", 0.6f},
    };
    for (const auto& c : cases)
    {
        QuarnProcessor p;
        HostView host;
        p.addListener(&host);
        const auto id = validChildren()[c.index].id;
        auto* parameter = p.parameters.getParameter(id);
        // The listener is already attached, so it hears this off-step value first. Unless the load
        // reports again, the map keeps the old value and the comparison below fails.
        parameter->setValueNotifyingHost(c.written);

        load(p, block(xmlText(with(validChildren(), c.index, c.restored))));
        EXPECT_EQ(parameter->getValue(), c.expected) << c.what;
        for (auto* each : p.getParameters())
        {
            // An index with no report reads as 0 here, so a parameter that holds any other value
            // must have been announced.
            EXPECT_EQ(host.reported[each->getParameterIndex()], each->getValue())
                << c.what << ": " << each->getName(32);
        }
        // host is declared after p and is destroyed first, so it has to leave the listener list
        // before the iteration ends.
        p.removeListener(&host);
    }
}

// A saved state says what the plug-in holds, whatever form the loaded text had and whatever the
// plug-in held before: texts no float holds exactly, a fraction of a step, a hexadecimal form.
TEST(State, savedValuesAreTheValuesHeld)
{
    QuarnProcessor p;
    // The first load gives pan and cutoff the values that the second load's texts come down to, so
    // for these two the text changes but the value does not.
    load(p, block(xmlText(validChildren())));
    auto children = with(validChildren(), panIndex, "0.2500000001"); // a float equal to the last
    children = with(children, cutoffIndex, "1234.4");                // snaps to the last
    // In hexadecimal form this is 1 times 2 to the power -1.
    children[2].value = "0x1p-1";                                    // volume 0.5
    children[8].value = "120.0000000001";                            // tempo: a new value
    load(p, block(xmlText(children)));

    const auto saved = savedState(p);
    const auto xml = juce::parseXML(std::string(saved.begin() + 8, saved.end() - 1));
    ASSERT_NE(xml, nullptr);
    int checked = 0;
    for (const auto* child : xml->getChildIterator())
    {
        const auto id = child->getStringAttribute("id");
        const float held = p.parameters.getRawParameterValue(id)->load();
        // The expected text is made from the value held, so repeating the loaded text, such as
        // "1234.4" where 1234 is held, would fail.
        EXPECT_EQ(child->getStringAttribute("value"), QuarnState::valueText(held)) << id;
        ++checked;
    }
    // Without this count, a tree with no children would pass the loop unchecked.
    EXPECT_EQ(checked, 9);
    EXPECT_EQ(p.parameters.getRawParameterValue("volume")->load(), 0.5f);
    EXPECT_EQ(p.parameters.getRawParameterValue("cutoff")->load(), 1234.0f);
}

namespace
{
// Makes every write past limit bytes fail in this process, as a full disk does, with EFBIG
// instead of the signal that would end it.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        // This must come first: the hard limit read here is carried over unchanged below, which
        // allows the destructor to raise the soft limit again.
        getrlimit(RLIMIT_FSIZE, &saved);
        // The signal is ignored before the limit drops and, in the destructor, restored only after
        // the limit is back, so no write meets the low limit with the default action in force.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{limit, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another limit is
    // meant to hold.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved{};
    void (*previousHandler)(int) = SIG_DFL;
};
} // namespace

// The app's "Save current state..." writes through writeFile. A write that fails, whole or cut
// short, leaves the chosen file as it was and says so: the framework's own writer had put an
// empty or cut file in its place and reported success.
TEST(StateFile, replacesTheFileOnlyWithEveryByteWritten)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("quarn-state-file", "");
    ASSERT_TRUE(folder.createDirectory());
    // The space and the accented letter also put the path handling to the test.
    const auto target = folder.getChildFile(juce::CharPointer_UTF8("my p\xc3\xa9set.state"));
    QuarnProcessor p;
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    // The state has to be well over 100 bytes, or the second limit below would not cut the write
    // short.
    ASSERT_GT(saved.getSize(), 200u);

    const auto contents = [&target]
    {
        juce::MemoryBlock read;
        target.loadFileAsData(read);
        return read;
    };
    ASSERT_TRUE(QuarnState::writeFile(target, saved));
    EXPECT_EQ(contents(), saved);

    load(p, block(xmlText(validChildren())));
    juce::MemoryBlock changed;
    p.getStateInformation(changed);
    // If the two states were equal, an untouched file could not be told from a replaced one.
    ASSERT_NE(changed, saved);
    for (const rlim_t limit : {rlim_t{0}, rlim_t{100}}) // nothing written, then a cut write
    {
        {
            // The limit ends with this scope, so the checks that follow run under the usual one.
            const FileSizeLimit full(limit);
            EXPECT_FALSE(QuarnState::writeFile(target, changed)) << limit;
        }
        EXPECT_EQ(contents(), saved) << limit;
        // The one entry is the target itself, so a failed write may leave no partial file beside
        // it. Names that begin with a dot count as hidden and are looked for separately below.
        EXPECT_EQ(folder.getNumberOfChildFiles(
                      juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
                  1)
            << limit;
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, ".*"), 0) << limit;
    }

    ASSERT_TRUE(QuarnState::writeFile(target, changed));
    EXPECT_EQ(contents(), changed);
    // The parent folder does not exist, so this write cannot succeed even with no limit in force.
    EXPECT_FALSE(QuarnState::writeFile(folder.getChildFile("missing/x.state"), changed));
    folder.deleteRecursively();
}

// A state file the user keeps private stays private when it is saved over; a new one has the
// mode any new file gets.
TEST(StateFile, savingOverAFileKeepsItsMode)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("quarn-state-mode", "");
    ASSERT_TRUE(folder.createDirectory());
    const auto target = folder.getChildFile("my.state");
    const auto modeOf = [&target]
    {
        struct stat status;
        // The mask removes the file type and keeps the permission, set-id and sticky bits. All
        // ones, returned on failure, equals no mode that the test expects.
        return ::stat(target.getFullPathName().toRawUTF8(), &status) == 0 ? status.st_mode & 07777
                                                                          : ~0u;
    };
    // A fixed mask makes the first expectation independent of the user's own: 0666 without 022 is
    // 0644.
    const auto previousMask = ::umask(022);
    const juce::MemoryBlock state("state", 5);
    ASSERT_TRUE(QuarnState::writeFile(target, state));
    EXPECT_EQ(modeOf(), 0644u);
    // 0600 and 0640 are stricter than the mask's result and 0664 is looser. A replacement that
    // simply took the mode of a new file would end at 0644 and fail all three.
    for (const mode_t mode : {0600u, 0640u, 0664u})
    {
        ASSERT_EQ(::chmod(target.getFullPathName().toRawUTF8(), mode), 0);
        ASSERT_TRUE(QuarnState::writeFile(target, state));
        EXPECT_EQ(modeOf(), mode) << std::oct << mode;
    }
    ::umask(previousMask);
    folder.deleteRecursively();
}
