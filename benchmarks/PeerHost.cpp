// A small offline plug-in host for side-by-side cost figures: it runs one LV2 plug-in (through
// lilv, as most LV2 hosts do) or one LADSPA plug-in over a float WAV file in fixed blocks, several
// times, and prints the median processing time. The processing happens inside
// quarn_peer_process alone, so that a profiler can count just that.
#include <ladspa.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
// A double, because lilv takes the rate in that form; the LADSPA loader casts it to an integer,
// and the WAV reader compares the file's rate with it.
constexpr double sampleRate = 48000.0;

const char* const usage =
    "usage: quarn_peer_host --lv2 URI | --ladspa FILE.so[:LABEL]  --input FILE.wav\n"
    "                       [--set PORT=VALUE]... [--block N] [--runs N] [--list]\n"
    "Runs the plug-in over the file (32-bit float WAV at 48 kHz) in blocks of N frames\n"
    "(default 512), R times (default 5), and prints frames, the median seconds of processing\n"
    "and nanoseconds per frame. A mono plug-in gets the first channel. --set names a control\n"
    "input by symbol or name; --list prints them and exits. LV2 plug-ins are searched in\n"
    "LV2_PATH.";

// Returns the exit status, so that main can print and leave in one statement, `return fail(...)`.
int fail(const std::string& message)
{
    std::fprintf(stderr, "quarn_peer_host: %s\n", message.c_str());
    return 1;
}

using Audio = std::vector<std::vector<float>>;

// Reads a little-endian number byte by byte, whatever the machine's own byte order: 80 BB 00 00
// gives 0xBB80, or 48000. Bytes past the end of the input count as zero, so a truncated header
// never reads out of bounds. The cast to unsigned char stops bytes from 0x80 up from being
// sign-extended over the others.
std::uint32_t get(const std::string& in, std::size_t at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes && at + i < in.size(); ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

// 32-bit float WAV (plain or extensible) at 48 kHz; empty for anything else.
Audio readWav(const std::string& path)
{
    // A file that cannot be opened leaves the string empty, and the length test below then turns
    // it down like any other malformed input.
    std::ifstream file(path, std::ios::binary);
    const std::string in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (in.size() < 12 || in.compare(0, 4, "RIFF") != 0 || in.compare(8, 4, "WAVE") != 0)
        return {};
    std::uint32_t channels = 0, format = 0, bits = 0, rate = 0;
    // Walks the chunks that follow the 12-byte RIFF header, skipping unknown ones. Each needs its
    // full 8 bytes of id and size to be looked at.
    for (std::size_t at = 12; at + 8 <= in.size();)
    {
        const std::string id = in.substr(at, 4);
        const std::uint32_t size = get(in, at + 4, 4);
        const std::size_t body = at + 8;
        if (id == "fmt ")
        {
            format = get(in, body, 2);
            channels = get(in, body + 2, 2);
            rate = get(in, body + 4, 4);
            bits = get(in, body + 14, 2);
            // The extensible form keeps the real format code in the first two bytes of its
            // sub-format field, 24 bytes into the chunk.
            if (format == 0xfffe)
                format = get(in, body + 24, 2);
        }
        else if (id == "data")
        {
            // The format fields are still zero if no "fmt " chunk came before the data, so such a
            // file is refused here too.
            if (format != 3 || bits != 32 || channels == 0 || rate != sampleRate)
                return {};
            // The stated size is capped by what the file really holds, and the division drops an
            // incomplete last frame: 20 bytes of stereo data at 8 bytes a frame give 2 frames.
            const std::size_t frames =
                std::min<std::size_t>(size, in.size() - body) / (4 * channels);
            Audio audio(channels, std::vector<float>(frames));
            for (std::size_t i = 0; i < frames; ++i)
                for (std::uint32_t c = 0; c < channels; ++c)
                {
                    // Samples are interleaved in the file and split into one vector per channel
                    // here. In stereo, channel 1 of frame 3 lies 4 * (3 * 2 + 1) = 28 bytes into
                    // the data. The memcpy carries the bit pattern into the float without
                    // converting its value.
                    const std::uint32_t word = get(in, body + 4 * (i * channels + c), 4);
                    std::memcpy(&audio[c][i], &word, 4);
                }
            return audio;
        }
        // Chunks are padded to an even length, and the padding is not part of the stated size:
        // after a chunk of 5 bytes the next one starts 6 bytes past the body.
        at = body + size + (size & 1);
    }
    return {};
}

// What a plug-in of either kind offers this host: audio ports, control inputs by symbol and
// name, and one block's run.
struct Plugin
{
    struct Control
    {
        std::string symbol, name;
        // Points at the very float the port is connected to, inside Storage::values, so a write
        // through it is what the plug-in reads in its next run.
        float* value;
    };
    std::vector<Control> controls;
    std::vector<float*> inputs, outputs; // the buffers audio ports are connected to
    std::function<void(std::uint32_t)> run;
    // Left empty unless an LV2 plug-in has atom outputs, so test it before calling.
    std::function<void()> beforeRun; // per block, where the format asks for it
    // Shuts the plug-in down and frees its instance; neither `run` nor `finish` may be called
    // afterwards.
    std::function<void()> finish;
};

// Numbers URIs in the order they are first asked for. An id is the index plus one, because LV2
// reserves 0 for "no id". Entries are only ever appended, so an id once given out keeps its
// meaning. The two feature structs hold `this`, so the object must stay at its address while a
// plug-in uses them.
struct UridMap
{
    std::vector<std::string> uris;
    LV2_URID map(const char* uri)
    {
        for (std::size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
    // The C interface takes a plain function pointer, which a lambda without captures converts to;
    // the handle brings the object back.
    LV2_URID_Map mapFeature{this, [](LV2_URID_Map_Handle h, const char* uri)
                            { return static_cast<UridMap*>(h)->map(uri); }};
    LV2_URID_Unmap unmapFeature{this, [](LV2_URID_Unmap_Handle h, LV2_URID urid)
                                {
                                    auto& uris = static_cast<UridMap*>(h)->uris;
                                    // Zero and ids that were never given out yield null.
                                    return urid > 0 && urid <= uris.size()
                                               ? uris[urid - 1].c_str()
                                               : static_cast<const char*>(nullptr);
                                }};
};

// Everything a loaded plug-in needs to stay alive.
struct Storage
{
    // The plug-in and the closures in Plugin keep pointers into this object, so it must be neither
    // moved nor copied after loading, and must outlive the last call to `finish`.
    UridMap urids;
    // Sized once, before any address is taken: growing it later would leave connected ports
    // pointing at freed memory.
    std::vector<float> values; // control ports, by index
    // The outer vector may grow while ports are being connected, since moving an inner vector
    // keeps its heap buffer and so the address a port was given.
    std::vector<std::vector<float>> audio;
    // Held as 64-bit words because atoms must be aligned to 8 bytes.
    std::vector<std::vector<std::uint64_t>> atoms;
    std::int32_t maxBlock = 0, minBlock = 1, sequenceSize = 65536;
    std::vector<LV2_Options_Option> options;
    LV2_Feature map{LV2_URID__map, nullptr}, unmap{LV2_URID__unmap, nullptr},
        optionsFeature{LV2_OPTIONS__options, nullptr},
        bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    std::vector<const LV2_Feature*> features;
    LilvWorld* world = nullptr;
};

// A host's usual offer: the URI map, block-length bounds, every port connected.
bool loadLv2(const std::string& uri, std::uint32_t block, Storage& s, Plugin& p, std::string& error)
{
    s.world = lilv_world_new();
    lilv_world_load_all(s.world);
    LilvNode* uriNode = lilv_new_uri(s.world, uri.c_str());
    const LilvPlugin* plugin =
        lilv_plugins_get_by_uri(lilv_world_get_all_plugins(s.world), uriNode);
    lilv_node_free(uriNode);
    if (plugin == nullptr)
    {
        error = "no LV2 plug-in " + uri;
        return false;
    }

    // Set before instantiation, as the options below hand the plug-in the address of this field,
    // not its value.
    s.maxBlock = static_cast<std::int32_t>(block);
    const auto u = [&](const char* x) { return s.urids.map(x); };
    const LV2_URID intType = u(LV2_ATOM__Int);
    // The all-zero entry ends the list. The value size of 4 is that of the int32 fields pointed
    // to.
    s.options = {
        {LV2_OPTIONS_INSTANCE, 0, u(LV2_BUF_SIZE__maxBlockLength), 4, intType, &s.maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, u(LV2_BUF_SIZE__minBlockLength), 4, intType, &s.minBlock},
        {LV2_OPTIONS_INSTANCE, 0, u(LV2_BUF_SIZE__sequenceSize), 4, intType, &s.sequenceSize},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    // The data pointers are filled in before instantiation, when the plug-in looks through the
    // features. The feature list itself ends with a null pointer.
    s.map.data = &s.urids.mapFeature;
    s.unmap.data = &s.urids.unmapFeature;
    s.optionsFeature.data = s.options.data();
    s.features = {&s.map, &s.unmap, &s.optionsFeature, &s.bounded, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(plugin, sampleRate, s.features.data());
    if (instance == nullptr)
    {
        error = "cannot instantiate " + uri;
        return false;
    }

    const auto node = [&](const char* x) { return lilv_new_uri(s.world, x); };
    LilvNode* audioPort = node(LV2_CORE__AudioPort);
    LilvNode* controlPort = node(LV2_CORE__ControlPort);
    LilvNode* atomPort = node(LV2_ATOM__AtomPort);
    LilvNode* inputPort = node(LV2_CORE__InputPort);
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    s.values.assign(ports, 0.0f);
    std::vector<float> defaults(ports, 0.0f);
    // lilv reports NaN for a port without a default; the loop below turns that into 0.
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    std::vector<std::uint32_t> atomOutputs;
    for (std::uint32_t i = 0; i < ports; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool input = lilv_port_is_a(plugin, port, inputPort);
        if (lilv_port_is_a(plugin, port, controlPort))
        {
            float* value = &s.values[i];
            *value = std::isnan(defaults[i]) ? 0.0f : defaults[i];
            lilv_instance_connect_port(instance, i, value);
            // Control outputs are connected as well, since the plug-in writes to them, but only
            // inputs are offered to --set and --list.
            if (input)
            {
                LilvNode* name = lilv_port_get_name(plugin, port);
                // Both strings are copied into the Control. The name node belongs to the caller
                // and is freed, while the symbol node belongs to the port and is not.
                p.controls.push_back({lilv_node_as_string(lilv_port_get_symbol(plugin, port)),
                                      lilv_node_as_string(name), value});
                lilv_node_free(name);
            }
        }
        else if (lilv_port_is_a(plugin, port, audioPort))
        {
            s.audio.emplace_back(block);
            lilv_instance_connect_port(instance, i, s.audio.back().data());
            (input ? p.inputs : p.outputs).push_back(s.audio.back().data());
        }
        else if (lilv_port_is_a(plugin, port, atomPort))
        {
            // An empty sequence in; room for a reply out, renewed before each block.
            s.atoms.emplace_back(s.sequenceSize / 8);
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(s.atoms.back().data());
            sequence->atom.type = u(LV2_ATOM__Sequence);
            // The size of an atom leaves out its own header, so an empty sequence is as long as
            // its body struct alone. The buffer starts zeroed, which leaves the body's fields at
            // 0.
            sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
            if (!input)
                atomOutputs.push_back(static_cast<std::uint32_t>(s.atoms.size() - 1));
            lilv_instance_connect_port(instance, i, sequence);
        }
        else
            lilv_instance_connect_port(instance, i, nullptr);
    }
    lilv_node_free(audioPort), lilv_node_free(controlPort), lilv_node_free(atomPort),
        lilv_node_free(inputPort);

    // The plug-in overwrites the header of an output atom with that of its reply, so the capacity
    // has to be written again before every run. The indices are captured by value because the
    // local list ends with this function.
    if (!atomOutputs.empty())
        p.beforeRun = [&s, atomOutputs, chunk = u(LV2_ATOM__Chunk)]
        {
            for (const auto index : atomOutputs)
            {
                auto* atom = reinterpret_cast<LV2_Atom*>(s.atoms[index].data());
                atom->type = chunk;
                // The capacity without the 8-byte atom header: 8192 words * 8 - 8 = 65528 bytes.
                atom->size = static_cast<std::uint32_t>(s.atoms[index].size() * 8 - 8);
            }
        };
    // Activation comes after every port is connected and before the first run.
    lilv_instance_activate(instance);
    p.run = [instance](std::uint32_t n) { lilv_instance_run(instance, n); };
    p.finish = [instance, &s]
    {
        // The order matters: deactivate, free the instance, and only then free the world it was
        // made from.
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
        lilv_world_free(s.world);
    };
    return true;
}

// The default a LADSPA port's hints give, as LADSPA's own header defines it.
float ladspaDefault(const LADSPA_PortRangeHint& hint)
{
    const auto h = hint.HintDescriptor;
    const float low = hint.LowerBound, high = hint.UpperBound;
    // A logarithm needs positive bounds, so a port with a bound at or below zero is interpolated
    // linearly even if it is marked logarithmic.
    const bool logarithmic = LADSPA_IS_HINT_LOGARITHMIC(h) && low > 0.0f && high > 0.0f;
    const auto between = [&](float weight)
    {
        // For bounds 20 and 20000 and weight 0.5, the logarithmic branch gives about 632, the
        // linear one 10010.
        return logarithmic ? std::exp(std::log(low) * (1.0f - weight) + std::log(high) * weight)
                           : low * (1.0f - weight) + high * weight;
    };
    switch (h & LADSPA_HINT_DEFAULT_MASK)
    {
    case LADSPA_HINT_DEFAULT_MINIMUM:
        return low;
    case LADSPA_HINT_DEFAULT_LOW:
        return between(0.25f);
    case LADSPA_HINT_DEFAULT_MIDDLE:
        return between(0.5f);
    case LADSPA_HINT_DEFAULT_HIGH:
        return between(0.75f);
    case LADSPA_HINT_DEFAULT_MAXIMUM:
        return high;
    case LADSPA_HINT_DEFAULT_1:
        return 1.0f;
    case LADSPA_HINT_DEFAULT_100:
        return 100.0f;
    case LADSPA_HINT_DEFAULT_440:
        return 440.0f;
    // Reached by a port without a default hint and by one whose default is 0.
    default:
        return 0.0f;
    }
}

bool loadLadspa(const std::string& fileAndLabel, std::uint32_t block, Storage& s, Plugin& p,
                std::string& error)
{
    // Splits at the first colon. Without one, substr takes the whole string as the file, and the
    // empty label picks the library's first plug-in.
    const auto colon = fileAndLabel.find(':');
    const std::string file = fileAndLabel.substr(0, colon);
    const std::string label = colon == std::string::npos ? "" : fileAndLabel.substr(colon + 1);
    // The library stays loaded for the rest of the process, because the descriptor and the
    // functions it points to live inside it. dlopen looks up a name without a slash on the
    // loader's search path, not in the current directory.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* entry =
        library != nullptr
            ? reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"))
            : nullptr;
    const LADSPA_Descriptor* d = nullptr;
    // The library's descriptors are asked for by index until it returns null. `d` therefore ends
    // up null for a library that did not load, a missing entry point and an unknown label alike,
    // and one error covers them all.
    for (unsigned long i = 0; entry != nullptr && (d = entry(i)) != nullptr; ++i)
        if (label.empty() || label == d->Label)
            break;
    if (d == nullptr)
    {
        error = "no LADSPA plug-in in " + fileAndLabel;
        return false;
    }
    LADSPA_Handle handle = d->instantiate(d, static_cast<unsigned long>(sampleRate));
    if (handle == nullptr)
    {
        error = "cannot instantiate " + fileAndLabel;
        return false;
    }
    s.values.assign(d->PortCount, 0.0f);
    for (unsigned long i = 0; i < d->PortCount; ++i)
    {
        const auto kind = d->PortDescriptors[i];
        if (LADSPA_IS_PORT_CONTROL(kind))
        {
            float* value = &s.values[i];
            d->connect_port(handle, i, value);
            if (LADSPA_IS_PORT_INPUT(kind))
            {
                *value = ladspaDefault(d->PortRangeHints[i]);
                // LADSPA ports have a name but no symbol, so the name serves as both.
                p.controls.push_back({d->PortNames[i], d->PortNames[i], value});
            }
        }
        else
        {
            s.audio.emplace_back(block);
            d->connect_port(handle, i, s.audio.back().data());
            (LADSPA_IS_PORT_INPUT(kind) ? p.inputs : p.outputs).push_back(s.audio.back().data());
        }
    }
    // Both activate and deactivate are optional in LADSPA and may be null; cleanup is called
    // unconditionally.
    if (d->activate != nullptr)
        d->activate(handle);
    p.run = [d, handle](std::uint32_t n) { d->run(handle, n); };
    p.finish = [d, handle]
    {
        if (d->deactivate != nullptr)
            d->deactivate(handle);
        d->cleanup(handle);
    };
    return true;
}
} // namespace

// Everything a profiler should count: the blocks, and the copy of the input into them (which the
// pass-through baseline pays too).
extern "C" __attribute__((noinline)) void
quarn_peer_process(const Plugin& plugin, const Audio& input, std::uint32_t block)
{
    // Expects at least one input channel and a block of at least 1, or the loop would not advance.
    // The block must also be no larger than the one given to the loader, which sized the port
    // buffers by it.
    const std::size_t frames = input[0].size();
    for (std::size_t start = 0; start < frames; start += block)
    {
        // The last block may be short: 1200 frames in blocks of 512 run as 512, 512 and 176.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - start));
        // File channels are reused in turn when the plug-in has more inputs: a mono file feeds
        // both sides of a stereo plug-in.
        for (std::size_t c = 0; c < plugin.inputs.size(); ++c)
            std::memcpy(plugin.inputs[c], input[c % input.size()].data() + start,
                        n * sizeof(float));
        if (plugin.beforeRun)
            plugin.beforeRun();
        plugin.run(n);
    }
}

int main(int argc, char** argv)
{
    std::string lv2Uri, ladspa, inputPath;
    std::vector<std::string> sets;
    int runs = 5;
    long block = 512;
    bool list = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // An option that lacks its value as the last argument matches no branch below and is
        // reported as unexpected.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h")
        {
            std::puts(usage);
            return 0;
        }
        if (arg == "--list")
            list = true;
        else if (arg == "--lv2" && hasValue)
            lv2Uri = argv[++i];
        else if (arg == "--ladspa" && hasValue)
            ladspa = argv[++i];
        else if (arg == "--input" && hasValue)
            inputPath = argv[++i];
        else if (arg == "--set" && hasValue)
            sets.emplace_back(argv[++i]);
        else if (arg == "--runs" && hasValue)
            runs = std::atoi(argv[++i]);
        else if (arg == "--block" && hasValue)
            block = std::atol(argv[++i]);
        else
            return fail("unexpected argument '" + arg + "' (see --help)");
    }
    // Equal means both were given or neither was.
    if (lv2Uri.empty() == ladspa.empty())
        return fail("give exactly one of --lv2 and --ladspa (see --help)");
    // This also catches text that is not a number, which atoi and atol turn into 0.
    if (runs < 1 || block < 1 || block > 65536)
        return fail("--runs must be at least 1, --block from 1 to 65536");

    Storage storage;
    Plugin plugin;
    std::string error;
    const auto blockFrames = static_cast<std::uint32_t>(block);
    if (!(lv2Uri.empty() ? loadLadspa(ladspa, blockFrames, storage, plugin, error)
                         : loadLv2(lv2Uri, blockFrames, storage, plugin, error)))
        return fail(error);

    // Comes before --set is applied and before the input is read, so it shows the defaults and
    // needs no --input.
    if (list)
    {
        for (const auto& c : plugin.controls)
            std::printf("%s (%s) = %g\n", c.symbol.c_str(), c.name.c_str(),
                        static_cast<double>(*c.value));
        plugin.finish();
        return 0;
    }
    for (const auto& s : sets)
    {
        // Settings are applied in the order given, so the last one for a port wins. The name ends
        // at the first equals sign.
        const auto equals = s.find('=');
        const std::string port = s.substr(0, equals);
        auto found = std::find_if(plugin.controls.begin(), plugin.controls.end(),
                                  [&](const Plugin::Control& c)
                                  { return c.symbol == port || c.name == port; });
        if (equals == std::string::npos || found == plugin.controls.end())
            return fail("no control input '" + port + "' or no value (see --list)");
        *found->value = std::strtof(s.c_str() + equals + 1, nullptr);
        // Echoed to stderr, so that stdout carries the result line alone.
        std::fprintf(stderr, "%s = %g\n", found->name.c_str(), static_cast<double>(*found->value));
    }

    const auto input = readWav(inputPath);
    if (input.empty())
        return fail("cannot read '" + inputPath + "' as 32-bit float WAV at 48 kHz");
    if (plugin.inputs.empty())
        return fail("the plug-in has no audio input");

    std::vector<double> seconds;
    // All runs share one instance that is not reactivated in between, so the plug-in's state
    // carries over from one run to the next.
    for (int run = 0; run < runs; ++run)
    {
        const auto begin = std::chrono::steady_clock::now();
        quarn_peer_process(plugin, input, blockFrames);
        const auto end = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(end - begin).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // With 5 runs this is the third fastest; with an even number it is the upper of the two middle
    // values, not their mean.
    const double median = seconds[seconds.size() / 2];
    const std::size_t frames = input[0].size();
    // The channel count is that of the plug-in's audio inputs, not the file's. A frame counts once
    // however many channels it has: 0.012 s over 480000 frames is 25 ns per frame.
    std::printf("channels=%zu block=%ld frames=%zu median_s=%.6f ns_per_frame=%.3f\n",
                plugin.inputs.size(), block, frames, median,
                median * 1e9 / static_cast<double>(frames));
    plugin.finish();
    return 0;
}
