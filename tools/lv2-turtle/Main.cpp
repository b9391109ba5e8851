// quarn-lv2-turtle: writes the LV2 bundle's Turtle (manifest.ttl, quarn.ttl, presets.ttl) from
// the parameter and preset tables, so that the bundle can never describe other ports, ranges or
// presets than the plug-in has. Run by the build.
//
//   quarn-lv2-turtle BUNDLE_DIR

#include "core/ParameterTable.h"
#include "core/Presets.h"
#include "lv2/Bundle.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#ifndef QUARN_VERSION_MINOR
#error "QUARN_VERSION_MINOR and QUARN_VERSION_MICRO come from the project version"
#endif

namespace
{
using namespace quarn::lv2;

// Each of the three documents starts with this block, because Turtle wants a prefix declared
// before its first use. A new prefix used in any of them has to be added here.
const char* const prefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                             "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
                             "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                             "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                             "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
                             "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
                             "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                             "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// The UI's needs as its binary declares them: the host must call its idle function (it runs the
// editor's own event loop), and it can live in a host's window or show one of its own, resize
// the host's and report gestures. The editor has one size: a host that lets the user stretch its
// window (jalv.gtk3 and Ardour do, unless told not to) leaves it in a corner of a black frame.
// It is drawn at the scale the host gives in its options.
const char* const uiRequiredFeatures = "ui:idleInterface";
// This string and the next ones are pasted straight behind their predicate, so several entries are
// separated by the Turtle object comma, and each one needs its prefix in the list above.
const char* const uiOptionalFeatures =
    "ui:parent , ui:resize , ui:touch , ui:noUserResize , opts:options , urid:map";
const char* const uiSupportedOptions = "ui:scaleFactor";
const char* const uiExtensionData = "ui:idleInterface , ui:showInterface";

// The shortest decimal that reads back as the same float, with a decimal point and no exponent:
// a Turtle decimal, which hosts read as a float, holding exactly the value the tables hold.
std::string number(float value)
{
    // Room for the longest result: the largest float has 39 digits before the point, and a sign,
    // the point, 12 decimals and the terminator bring that to 54.
    char text[64];
    // Starting at one decimal is what guarantees the point: 1 comes out as "1.0", and 0.1f stops
    // at "0.1" because that already reads back as the same float. A value that would need more
    // than 12 decimals keeps the 12-decimal text. Both C calls follow the C locale, which has to
    // stay at its startup setting for the point to be a dot.
    for (int decimals = 1; decimals <= 12; ++decimals)
    {
        std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value)
            break;
    }
    return text;
}

// A Turtle string literal; the tables hold plain printable ASCII, but quotes and backslashes
// would still end the literal.
std::string quoted(const char* text)
{
    std::string result = "\"";
    for (const char* c = text; *c != '\0'; ++c)
    {
        // For example, a"b is written as "a\"b" and a single backslash as two.
        if (*c == '"' || *c == '\\')
            result += '\\';
        result += *c;
    }
    return result + "\"";
}

// Nothing is escaped here, so the text must already be a legal URI.
std::string uri(const std::string& text)
{
    return "<" + text + ">";
}

// The presets of both variants hang off the stereo URI and differ in the fragment: the slug
// "default" gives #preset-default for stereo and #mono-preset-default for mono. presets() and
// manifest() both name a preset through this function, so the two files cannot drift apart.
// Changing the pattern renames presets for hosts that have stored the URI.
std::string presetUri(const Variant& variant, const quarn::Preset& preset)
{
    const std::string base = stereoUri;
    return uri(base + (variant.channels == 1 ? "#mono-preset-" : "#preset-") + preset.slug);
}

// Writes the inside of one port description; plugins() supplies the brackets around it. The table
// index is the port index, so the parameters take ports 0 to numParams - 1, and reordering the
// table renumbers the ports. The maximum is left without a closing semicolon, because what follows
// it depends on the parameter.
void parameterPort(std::ostream& out, std::size_t index)
{
    const auto& info = quarn::params[index];
    out << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << index << " ;\n"
        << "\t\tlv2:symbol " << quoted(info.id) << " ;\n"
        << "\t\tlv2:name " << quoted(info.name) << " ;\n"
        << "\t\tlv2:default " << number(info.defaultValue) << " ;\n"
        << "\t\tlv2:minimum " << number(info.start) << " ;\n"
        << "\t\tlv2:maximum " << number(info.end);
    // An addition opens with the semicolon that ends the statement before it, so a port without
    // additions still ends correctly.
    switch (info.kind)
    {
    // The value of a choice is its position in the list: three choices become scale points 0.0,
    // 1.0 and 2.0. Inserting a choice in the middle would shift the meaning of values that hosts
    // have saved.
    case quarn::ParamKind::choice:
        out << " ;\n\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n\t\tlv2:scalePoint ";
        for (int i = 0; i < info.numChoices; ++i)
            out << (i > 0 ? " , " : "") << "[\n\t\t\trdfs:label " << quoted(info.choices[i])
                << " ;\n\t\t\trdf:value " << number(static_cast<float>(i)) << "\n\t\t]";
        break;
    case quarn::ParamKind::toggle:
        out << " ;\n\t\tlv2:portProperty lv2:toggled";
        break;
    case quarn::ParamKind::continuous:
        break;
    }
    // The unit is looked at separately from the kind. Frequencies also ask the host for a
    // logarithmic control.
    if (info.unit == quarn::ParamUnit::hertz)
        out << " ;\n\t\tunits:unit units:hz ;\n\t\tlv2:portProperty pprops:logarithmic";
    else if (info.unit == quarn::ParamUnit::bpm)
        out << " ;\n\t\tunits:unit units:bpm";
    out << "\n";
}

// Far beyond any tempo a host plays at; the output shows whatever tempo the host reports.
constexpr float maxShownBpm = 999.0f;

// Describes the three values the plug-in reports back. It expects an open bracket before it and
// leaves the last port open, as parameterPort() does. The symbols phase, bpm and locked are
// written out again in the UI's notification list in plugins(), and the two places must agree.
void displayPorts(std::ostream& out)
{
    out << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << phasePort << " ;\n"
        << "\t\tlv2:symbol \"phase\" ;\n"
        << "\t\tlv2:name \"Cycle phase\" ;\n"
        << "\t\tlv2:minimum 0.0 ;\n"
        << "\t\tlv2:maximum 1.0\n"
        << "\t] , [\n"
        << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << bpmPort << " ;\n"
        << "\t\tlv2:symbol \"bpm\" ;\n"
        << "\t\tlv2:name \"Tempo\" ;\n"
        << "\t\tlv2:minimum 0.0 ;\n"
        << "\t\tlv2:maximum " << number(maxShownBpm) << " ;\n"
        << "\t\tunits:unit units:bpm\n"
        << "\t] , [\n"
        << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << lockedPort << " ;\n"
        << "\t\tlv2:symbol \"locked\" ;\n"
        << "\t\tlv2:name \"Locked to host\" ;\n"
        << "\t\tlv2:minimum 0.0 ;\n"
        << "\t\tlv2:maximum 1.0 ;\n"
        << "\t\tlv2:portProperty lv2:toggled\n";
}

// Unlike the other port writers, this one begins by closing the port before it, so it must follow
// an open port; it too leaves its last port open.
void audioPorts(std::ostream& out, const Variant& variant)
{
    // Inputs come first, then outputs, to match the loop below, which calls the first half of the
    // ports inputs. In stereo i = 0, 1 are the inputs and 2, 3 the outputs; in mono 0 is the input
    // and 1 the output.
    static const char* const stereoSymbols[] = {"in_left", "in_right", "out_left", "out_right"};
    static const char* const stereoNames[] = {"Left In", "Right In", "Left Out", "Right Out"};
    static const char* const monoSymbols[] = {"in", "out"};
    static const char* const monoNames[] = {"In", "Out"};
    const bool stereo = variant.channels == 2;
    for (std::uint32_t i = 0; i < 2 * variant.channels; ++i)
        out << "\t] , [\n"
            << "\t\ta lv2:" << (i < variant.channels ? "InputPort" : "OutputPort")
            << " , lv2:AudioPort ;\n"
            << "\t\tlv2:index " << firstAudioPort + i << " ;\n"
            << "\t\tlv2:symbol " << quoted(stereo ? stereoSymbols[i] : monoSymbols[i]) << " ;\n"
            << "\t\tlv2:name " << quoted(stereo ? stereoNames[i] : monoNames[i]) << "\n";
}

// Builds the text of quarn.ttl: a full description of each variant, then the shared UI. The port
// writers are called inside one long bracketed list, so their order here and the way each hands
// over an open bracket belong together. A host goes by lv2:index, not by the order in the text, so
// the indexes must match the ports the binary uses.
std::string plugins()
{
    std::ostringstream out;
    out << prefixes;
    for (const auto& variant : variants)
    {
        out << uri(variant.uri) << "\n"
            << "\ta lv2:Plugin , lv2:ModulatorPlugin , doap:Project ;\n"
            << "\tdoap:name " << quoted(variant.name) << " ;\n"
            << "\tdoap:license <https://spdx.org/licenses/GPL-3.0-or-later> ;\n"
            << "\tdoap:maintainer [\n\t\tfoaf:name \"Tessoly\" ;\n"
            << "\t\tfoaf:homepage <https://tessoly.com>\n\t] ;\n"
            << "\trdfs:comment \"One LFO shape moves the level, the stereo balance and a low-pass "
               "cutoff at once, in time with the host or at its own tempo.\" ;\n"
            << "\tlv2:minorVersion " << QUARN_VERSION_MINOR << " ;\n"
            << "\tlv2:microVersion " << QUARN_VERSION_MICRO << " ;\n"
            << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map ;\n"
            << "\tui:ui " << uri(uiUri) << " ;\n"
            << "\tlv2:port [\n";
        // After a parameter the next bracket is opened at once, without a test for the last one,
        // because displayPorts() follows and fills it.
        for (std::size_t i = 0; i < quarn::numParams; ++i)
        {
            parameterPort(out, i);
            out << "\t] , [\n";
        }
        displayPorts(out);
        // The port through which the host sends its time position. It is marked as optional to
        // connect, so the plug-in must cope with a host that leaves it out.
        out << "\t] , [\n"
            << "\t\ta lv2:InputPort , atom:AtomPort ;\n"
            << "\t\tlv2:index " << controlPort << " ;\n"
            << "\t\tlv2:symbol \"control\" ;\n"
            << "\t\tlv2:name \"Control\" ;\n"
            << "\t\tatom:bufferType atom:Sequence ;\n"
            << "\t\tatom:supports time:Position ;\n"
            << "\t\tlv2:designation lv2:control ;\n"
            << "\t\tlv2:portProperty lv2:connectionOptional\n";
        audioPorts(out, variant);
        // The index depends on the channel count, as the variants have different numbers of audio
        // ports. The lv2:enabled designation lets a host use this port for its own bypass switch,
        // with 1 meaning that the plug-in is at work.
        out << "\t] , [\n"
            << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
            << "\t\tlv2:index " << enabledPort(variant.channels) << " ;\n"
            << "\t\tlv2:symbol \"enabled\" ;\n"
            << "\t\tlv2:name \"Enabled\" ;\n"
            << "\t\tlv2:default 1 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 1 ;\n"
            << "\t\tlv2:designation lv2:enabled ;\n"
            << "\t\tlv2:portProperty lv2:integer , lv2:toggled , lv2:connectionOptional\n";
        out << "\t] .\n\n";
    }

    // One UI for both plug-ins: the ports it must hear about, for each of them.
    out << uri(uiUri) << "\n"
        << "\ta ui:X11UI ;\n"
        << "\tui:binary <" << uiBinaryName << "> ;\n"
        << "\tlv2:requiredFeature " << uiRequiredFeatures << " ;\n"
        << "\tlv2:optionalFeature " << uiOptionalFeatures << " ;\n"
        << "\topts:supportedOption " << uiSupportedOptions << " ;\n"
        << "\tlv2:extensionData " << uiExtensionData << " ;\n"
        << "\tui:portNotification ";
    // Spans both variants, because all the notifications form a single comma-separated list.
    bool first = true;
    for (const auto& variant : variants)
        for (std::uint32_t port = 0; port < controlPort; ++port)
        {
            const char* symbol = port < quarn::numParams ? quarn::params[port].id
                                 : port == phasePort     ? "phase"
                                 : port == bpmPort       ? "bpm"
                                                         : "locked";
            out << (first ? "" : " , ") << "[\n\t\tui:plugin " << uri(variant.uri)
                << " ;\n\t\tlv2:symbol " << quoted(symbol)
                << " ;\n\t\tui:protocol ui:floatProtocol\n\t]";
            first = false;
        }
    out << " .\n";
    return out.str();
}

// Builds the text of presets.ttl. The whole set is written once for each variant, since a preset
// applies to one plug-in URI.
std::string presets()
{
    std::ostringstream out;
    out << prefixes;
    for (const auto& variant : variants)
        for (const auto& preset : quarn::presets)
        {
            out << presetUri(variant, preset) << "\n"
                << "\ta pset:Preset ;\n"
                << "\tlv2:appliesTo " << uri(variant.uri) << " ;\n"
                << "\trdfs:label " << quoted(preset.name) << " ;\n"
                << "\tlv2:port ";
            // Values are matched to parameters by position in the two tables, but the host matches
            // them by symbol, so the symbol must equal the one parameterPort() writes.
            for (std::size_t i = 0; i < quarn::numParams; ++i)
                out << (i > 0 ? " , " : "") << "[\n\t\tlv2:symbol " << quoted(quarn::params[i].id)
                    << " ;\n\t\tpset:value " << number(preset.values[i]) << "\n\t]";
            out << " .\n\n";
        }
    return out.str();
}

// Builds manifest.ttl, the file a host reads first for each bundle. It holds just enough to find
// the plug-ins, the UI and the presets; rdfs:seeAlso leads to the rest. The file names in those
// links must stay the same as the ones main() writes.
std::string manifest()
{
    std::ostringstream out;
    out << prefixes;
    for (const auto& variant : variants)
        out << uri(variant.uri) << "\n"
            << "\ta lv2:Plugin ;\n"
            << "\tlv2:binary <" << binaryName << "> ;\n"
            << "\trdfs:seeAlso <quarn.ttl> .\n\n";
    out << uri(uiUri) << "\n"
        << "\ta ui:X11UI ;\n"
        << "\tui:binary <" << uiBinaryName << "> ;\n"
        << "\trdfs:seeAlso <quarn.ttl> .\n\n";
    for (const auto& variant : variants)
        for (const auto& preset : quarn::presets)
            out << presetUri(variant, preset) << "\n"
                << "\ta pset:Preset ;\n"
                << "\tlv2:appliesTo " << uri(variant.uri) << " ;\n"
                << "\trdfs:seeAlso <presets.ttl> .\n\n";
    return out.str();
}

bool write(const std::string& folder, const char* name, const std::string& text)
{
    const std::string path = folder + "/" + name;
    // Binary mode keeps the line ends as plain newlines on every platform.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The file is closed before ok is looked at, so a short write does not leave it open. The
    // result of fclose counts too, because buffered data may reach the disk only then, and a full
    // disk can show up as late as that.
    ok = file != nullptr && std::fclose(file) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "quarn-lv2-turtle: cannot write %s\n", path.c_str());
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: quarn-lv2-turtle BUNDLE_DIR\n"
                             "Writes manifest.ttl, quarn.ttl and presets.ttl into BUNDLE_DIR.\n");
        return 2;
    }
    const std::string folder = argv[1];
    // The chain stops at the first failure. The manifest comes last, so it is not written in this
    // run unless the two files it points to have been.
    const bool ok = write(folder, "quarn.ttl", plugins()) &&
                    write(folder, "presets.ttl", presets()) &&
                    write(folder, "manifest.ttl", manifest());
    return ok ? 0 : 1;
}
