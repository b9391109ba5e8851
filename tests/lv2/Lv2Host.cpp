// A host of ours on lilv, the library most LV2 hosts are built on. It finds the built bundle
// through LV2_PATH, as hosts do, loads the plug-in's binary (it links none of its code), and
// checks what a host sees and hears, against quarn-render where there is sound.
//
//   quarn_lv2_host describe | render | transport | realtime | instantiate  RENDERER
//   quarn_lv2_host compare A.wav B.wav        exit status 0 when the two are the same to the bit

#include "core/ParameterTable.h"
#include "core/Presets.h"
#include "lv2/Bundle.h"
#include "support/AllocationCounter.h"
#include "support/UridMap.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

// Runs LV2 plug-ins in this process through lilv and judges them by their bundle's data, their
// audio and their display outputs. A Session describes one way of hosting; runLv2 builds an
// Instance from it, steps the input through block by block and returns the output. For the audio
// comparisons, render gives the same input, settings and block sizes to the renderer as a child
// process, and the two results are compared sample by sample. Verdicts go through check, which
// counts failures for main's exit status. main has to set the renderer's path before a check calls
// render.
extern char** environ;

namespace
{
namespace lv2 = quarn::lv2;

// Given to the plug-in, written into the WAV header and used by ppqAt to turn frames into quarter
// notes. The three have to agree, or the hosted and the rendered audio would run at different
// speeds.
constexpr double sampleRate = 48000.0;
// About a second, and not a multiple of any block size used.
constexpr int fileFrames = 48000 + 77;
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char* doapLicense = "http://usefulinc.com/ns/doap#license";

// Raised by check and read by main at the end, where anything above zero gives exit status 1. A
// failed check does not stop the ones after it.
int failures = 0;

// Hands the verdict back, so that a caller can skip the checks that depend on this one, as
// describePorts does when a symbol is wrong.
bool check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    if (!ok)
        ++failures;
    return ok;
}

std::string text(double value)
{
    char buffer[40];
    // Nine significant digits are enough for a float to come back unchanged when parsed: 0.85f
    // prints as 0.850000024. With fewer, the renderer could start from a slightly different
    // setting, and the comparisons to the bit would fail.
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

// ---------------------------------------------------------------------------------------------
// Audio: planar float buffers, and 32-bit float WAV files for the renderer and the other hosts.

using Audio = std::vector<std::vector<float>>; // [channel][frame]

// The signal the format tests share: seeded noise, the same in every program that asks for it.
Audio noise(int channels, int frames, unsigned seed = 11, float peak = 0.8f)
{
    // The channels are filled one after the other, not frame by frame, so the first channel of a
    // stereo signal has the same samples as a mono signal made from the same seed and length.
    Audio audio(static_cast<std::size_t>(channels), std::vector<float>(frames));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-peak, peak);
    for (auto& channel : audio)
        for (auto& sample : channel)
            sample = dist(rng);
    return audio;
}

Audio firstChannels(const Audio& audio, int channels)
{
    // Copies the leading channels; channels must not exceed the number in audio. The mono plug-in
    // thus hears the left channel of the signal the stereo one gets.
    return Audio(audio.begin(), audio.begin() + channels);
}

// Appends the low bytes of value, least significant first, as WAV wants them whatever the
// machine's own byte order: 48000 (0xBB80) in four bytes becomes 80 BB 00 00.
void put(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

bool writeWav(const std::string& path, const Audio& audio)
{
    // Builds the whole file in memory, then writes it in one go. There must be at least one
    // channel, and the others must be as long as the first, whose length is taken for the frame
    // count.
    const auto channels = static_cast<std::uint32_t>(audio.size());
    const auto frames = static_cast<std::uint32_t>(audio[0].size());
    const std::uint32_t dataBytes = frames * channels * 4;
    std::string out = "RIFF";
    // The RIFF size leaves out its own eight-byte header: the 44 bytes before the samples less 8,
    // plus the data. Two channels of 48077 frames are 384616 data bytes, so 384652 is written
    // here.
    put(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 3, 2); // IEEE float
    put(out, channels, 2);
    put(out, static_cast<std::uint32_t>(sampleRate), 4);
    // Bytes a second, then below it bytes a frame: for stereo 48000 * 2 * 4 = 384000, and 2 * 4 =
    // 8.
    put(out, static_cast<std::uint32_t>(sampleRate) * channels * 4, 4);
    put(out, channels * 4, 2);
    put(out, 32, 2);
    out += "data";
    put(out, dataBytes, 4);
    // WAV interleaves its samples, one from each channel per frame, while Audio keeps the channels
    // apart; hence frames outside and channels inside.
    for (std::uint32_t i = 0; i < frames; ++i)
        for (const auto& channel : audio)
        {
            // The sample's bit pattern is copied rather than converted, so signed zeros and NaNs
            // reach the file as they are.
            std::uint32_t bits;
            std::memcpy(&bits, &channel[i], 4);
            put(out, bits, 4);
        }
    std::ofstream file(path, std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

// The inverse of put. Bytes past the end of the input count as zero, so a field cut off by the end
// of the file gives a smaller number instead of a read out of bounds.
std::uint32_t get(const std::string& in, std::size_t at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes && at + i < in.size(); ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

// 32-bit float WAV, plain or extensible, as the renderer, lv2file and ecasound write it; empty
// when the file is anything else.
Audio readWav(const std::string& path)
{
    // Reads the whole file, then walks its chunks until it meets the samples. An unreadable file
    // gives an empty string, which fails the size test below and so returns empty audio.
    std::ifstream file(path, std::ios::binary);
    const std::string in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (in.size() < 12 || in.compare(0, 4, "RIFF") != 0 || in.compare(8, 4, "WAVE") != 0)
        return {};
    std::uint32_t channels = 0, format = 0, bits = 0;
    // Chunks start after the 12 bytes of RIFF, size and WAVE. Each has an eight-byte header, a
    // name and a size; with fewer bytes than that left, the walk ends.
    for (std::size_t at = 12; at + 8 <= in.size();)
    {
        const std::string id = in.substr(at, 4);
        const std::uint32_t size = get(in, at + 4, 4);
        const std::size_t body = at + 8;
        if (id == "fmt ")
        {
            // Offsets within the format chunk: the format tag at 0, the channel count at 2, the
            // bits per sample at 14.
            format = get(in, body, 2);
            channels = get(in, body + 2, 2);
            bits = get(in, body + 14, 2);
            if (format == 0xfffe) // extensible: the sub-format's first two bytes say which
                format = get(in, body + 24, 2);
        }
        else if (id == "data")
        {
            // The format chunk has to come before the data. If it has not been seen, format is
            // still 0 and the file is turned down here, which also keeps the division below from
            // having a zero divisor.
            if (format != 3 || bits != 32 || channels == 0)
                return {};
            // The smaller of the declared size and the bytes really there, so a header that
            // promises too much cannot lead past the end. The division drops an incomplete last
            // frame: 20 bytes of stereo, at 8 a frame, give 2 frames.
            const std::size_t frames =
                std::min<std::size_t>(size, in.size() - body) / (4 * channels);
            Audio audio(channels, std::vector<float>(frames));
            for (std::size_t i = 0; i < frames; ++i)
                for (std::uint32_t c = 0; c < channels; ++c)
                {
                    const std::uint32_t word = get(in, body + 4 * (i * channels + c), 4);
                    std::memcpy(&audio[c][i], &word, 4);
                }
            return audio;
        }
        // Chunks are padded to an even length, and the padding is not counted in their size: a
        // chunk of 5 bytes moves the walk on by 6.
        at = body + size + (size & 1);
    }
    // The chunks ended without any samples.
    return {};
}

// Frame of the first difference to the bit (a signed zero or a NaN's payload counts), or -1.
long firstDifference(const Audio& a, const Audio& b)
{
    // Different shapes count as a difference at frame 0, and so does empty audio, even against
    // empty audio. A run or a render that failed therefore cannot pass for equal.
    if (a.size() != b.size() || a.empty() || a[0].size() != b[0].size())
        return 0;
    // Channels are searched in turn, so the frame returned is that of the first channel found to
    // differ, even if a later channel differs at an earlier frame.
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t i = 0; i < a[c].size(); ++i)
            if (std::memcmp(&a[c][i], &b[c][i], sizeof(float)) != 0)
                return static_cast<long>(i);
    return -1;
}

float largestDifference(const Audio& a, const Audio& b)
{
    // Audio that cannot be compared is infinitely far apart, so a test for a small difference
    // fails on it.
    if (a.size() != b.size() || a.empty() || a[0].size() != b[0].size())
        return INFINITY;
    float worst = 0.0f;
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t i = 0; i < a[c].size(); ++i)
        {
            const float d = std::abs(a[c][i] - b[c][i]);
            // std::max would pass over a NaN, since comparisons with it are false, and hide a
            // broken sample. Counting it as infinity keeps it in the result, as no later sample
            // can be larger.
            worst = std::isnan(d) ? INFINITY : std::max(worst, d);
        }
    return worst;
}

// ---------------------------------------------------------------------------------------------
// The renderer, run as users run it.

struct Folder
{
    // Empty when the folder could not be made; the destructor then has nothing to remove.
    std::string path;
    Folder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/quarn_lv2_XXXXXX";
        // mkdtemp replaces the X's in pattern itself, so pattern holds the real name by the time
        // it is copied into path.
        path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~Folder()
    {
        // The overload that takes an error code reports a failure there instead of throwing, which
        // a destructor must not do; a folder left behind does not affect the verdicts.
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Starts a program without a shell, so arguments with spaces or commas need no quoting, and waits
// for it to end. Returns its exit status, or -1 when it could not be started or waited for, or was
// ended by a signal.
int runProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The list has to end in a null pointer. The other pointers borrow from args, which outlives
    // the call.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A name without a slash is looked up in PATH. The child gets this process's environment and
    // its open output, so the renderer's own messages appear among the checks.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Set by main from the command line before a check runs; render uses it as the program to start.
std::string renderer;

// Blocks the host runs: used in turn, a zero-length run included where a host might do one.
using Blocks = std::vector<std::uint32_t>;

// Plays input through the renderer and returns what it wrote, or empty audio on a failure, which
// the comparisons then take for a difference. The options go before the block sizes and the two
// file names.
Audio render(const Audio& input, const std::vector<std::string>& options, const Blocks& blocks)
{
    // Lives until the function returns, and the output is read before that, so the two files are
    // gone once the audio is in memory.
    Folder folder;
    const auto in = folder.file("in.wav"), out = folder.file("out.wav");
    if (!writeWav(in, input))
        return {};
    std::vector<std::string> args{renderer};
    args.insert(args.end(), options.begin(), options.end());
    std::string sizes;
    // Zero-length runs are a matter for the LV2 host and are left out here. As they take no audio,
    // the rest still cuts the file in the same places: 1,300,0,7 is passed as 1,300,7.
    for (const auto n : blocks)
        if (n > 0)
            sizes += (sizes.empty() ? "" : ",") + std::to_string(n);
    args.insert(args.end(), {"--blocks", sizes, in, out});
    if (runProgram(args) != 0)
    {
        // Counts the failure at its source, so the log tells a renderer that did not run from one
        // whose sound differs.
        check(false, "quarn-render ran");
        return {};
    }
    return readWav(out);
}

// ---------------------------------------------------------------------------------------------
// The host side of LV2: a URI map, a world, an instance with its ports, time:Position messages.

UridMap urids;

// Owns the lilv world and the URI nodes made in it. Plug-ins looked up here belong to the world,
// so it has to outlive the instances; main keeps one for the whole run.
struct World
{
    // Made by the initializer, so it exists before the constructor's body loads the bundles into
    // it.
    LilvWorld* world = lilv_world_new();
    World() { lilv_world_load_all(world); }
    ~World()
    {
        // The nodes came from the world, so they are given back before it is freed.
        for (auto& [text, node] : nodes)
            lilv_node_free(node);
        lilv_world_free(world);
    }
    // A copy would free the same world and nodes a second time.
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Nodes made here live as long as the world.
    const LilvNode* uri(const std::string& u)
    {
        // A reference into the map: the first request for a URI inserts a null entry, which is
        // then filled in place, and later ones get the same node back. Callers therefore do not
        // free what uri returns.
        auto& node = nodes[u];
        if (node == nullptr)
            node = lilv_new_uri(world, u.c_str());
        return node;
    }

    const LilvPlugin* plugin(const char* u)
    {
        // Null when no bundle found declares the URI; the callers test for it.
        return lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri(u));
    }

    std::map<std::string, LilvNode*> nodes;
};

// One item of a time:Position as a host sends it, with the atom type it sends it as.
struct Item
{
    const char* key;
    // Chooses how writeSequence encodes the value, so that the same number can be sent in the
    // different types hosts use. A type not listed ends up as a string.
    char type; // 'i' Int, 'l' Long, 'f' Float, 'd' Double, 's' a String (no number at all)
    double value;
};
using Position = std::vector<Item>;

// Ardour's way: bar and beat within it, never time:beat; bar 0 is the first.
Position barPosition(double bar, double barBeat, double beatsPerBar, int beatUnit, double bpm)
{
    // The bar and the beat within it fix the position only together with the beats per bar and the
    // beat unit: bar 1, beat 2.5 in 6/8 is 8.5 eighths, or 4.25 quarter notes. Leaving time:beat
    // out makes the plug-in work this out.
    return {{LV2_TIME__frame, 'l', 0.0},
            {LV2_TIME__speed, 'f', 1.0},
            {LV2_TIME__bar, 'l', bar},
            {LV2_TIME__barBeat, 'f', barBeat},
            {LV2_TIME__beatUnit, 'i', static_cast<double>(beatUnit)},
            {LV2_TIME__beatsPerBar, 'f', beatsPerBar},
            {LV2_TIME__beatsPerMinute, 'f', bpm}};
}

Position beatPosition(double beat, double bpm)
{
    // Without a beat unit, the beats are meant as quarter notes. The beat goes as a double, so a
    // position worked out by ppqAt arrives without being rounded to a float.
    return {{LV2_TIME__speed, 'f', 1.0},
            {LV2_TIME__beat, 'd', beat},
            {LV2_TIME__beatsPerMinute, 'f', bpm}};
}

struct Event
{
    // Counted from the start of the run that carries the event, not from the start of the file.
    // Events of one run have to be listed in rising order, as an LV2 sequence is ordered by time
    // and writeSequence keeps the order given.
    std::uint32_t frame;
    Position position;
};

// LV2 lets a host hand one buffer to several ports: an output may share its own channel's
// input buffer, or the other channel's.
enum class Wiring
{
    // Each output has a buffer of its own.
    separate,
    inPlace,
    crossed,      // left in and right out share a buffer, right in and left out another
    leftOverRight // left out shares right in's buffer; right out has its own
};

// One running copy of a plug-in, with the memory behind its ports. The plug-in keeps pointers into
// this object between runs, so the object can be neither copied nor moved. The constructor leaves
// it connected and active; when loaded() is false, nothing else may be called on it.
class Instance
{
public:
    // Keeps a reference to v, which must therefore outlive the instance; the entries of
    // lv2::variants do. The ports are connected before the activation, so that the plug-in has
    // valid memory behind them from the first run on.
    Instance(World& world, const lv2::Variant& v, const LV2_Feature* const* features) : variant(v)
    {
        if (const auto* plugin = world.plugin(variant.uri))
            instance = lilv_plugin_instantiate(plugin, sampleRate, features);
        // Plug-in not found or instantiation refused: the object stays empty, loaded() tells the
        // caller, and the destructor does nothing.
        if (instance == nullptr)
            return;
        // A real host starts from the defaults too; a session's settings are then written over
        // these.
        for (std::size_t i = 0; i < quarn::numParams; ++i)
            controls[i] = quarn::params[i].defaultValue;
        // The parameters come first and the display outputs follow them, up to the control port.
        // One array thus serves both, with the port number as its index: set writes to the front
        // of it and output reads from the back.
        for (std::uint32_t port = 0; port < lv2::controlPort; ++port)
            lilv_instance_connect_port(instance, port, &controls[port]);
        // This port's number depends on how many audio ports there are, so it is worked out from
        // the channel count.
        lilv_instance_connect_port(instance, lv2::enabledPort(variant.channels), &enabled);
        connectTransport(true);
        // Has to come before the first writeSequence, which builds its atoms with this forge and
        // with the same URI map that the plug-in is given.
        lv2_atom_forge_init(&forge, &urids.mapFeature);
        lilv_instance_activate(instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            // LV2 wants an active instance deactivated before it is freed.
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool loaded() const { return instance != nullptr; }

    void connectTransport(bool connected)
    {
        // Null stands for a host that leaves the optional port unconnected. run still writes the
        // events into the buffer, but the plug-in has no way to see them.
        lilv_instance_connect_port(instance, lv2::controlPort,
                                   connected ? sequence.data() : nullptr);
    }

    // As a host switching the plug-in off and on (Ardour's mixer strip, say).
    void reactivate()
    {
        // The ports stay connected and the instance is the same one, so whatever differs
        // afterwards comes from the plug-in's own handling of the two calls.
        lilv_instance_deactivate(instance);
        lilv_instance_activate(instance);
    }

    // Stored as it is, without a check of the range, and seen by the plug-in from the next run on.
    // checkRealtime relies on this to send NaN and infinities.
    void set(std::size_t param, float value) { controls[param] = value; }
    // As a host's bypass switch on the plug-in's own enable port (Ardour's mixer strip, say).
    void enable(float value) { enabled = value; }
    // What the plug-in last wrote to a display output; meaningful after a run.
    float output(lv2::Port port) const { return controls[port]; }

    // Runs frames of in (from offset) into out, with the given events in the transport port.
    // Nothing here allocates once the buffers are big enough; the counter may be armed around
    // the run alone.
    void run(const Audio& in, Audio& out, std::size_t offset, std::uint32_t frames,
             const std::vector<Event>& events, bool countAllocations = false)
    {
        // Done for every run, even one without events: the buffer still holds the last run's
        // messages, which would otherwise be heard again.
        writeSequence(events);
        const auto channels = variant.channels;
        // At least one sample, so that a run of no frames still has a real address to connect.
        // This may allocate and move the buffers, which is why it comes before the counter is
        // armed and before the ports are connected.
        for (auto& buffer : buffers)
            buffer.resize(std::max<std::size_t>(frames, 1));
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            // The input is copied, since with a shared buffer the plug-in overwrites it; the
            // caller's audio stays whole for the next session and for comparison.
            std::copy(in[c].begin() + static_cast<long>(offset),
                      in[c].begin() + static_cast<long>(offset + frames), buffers[c].begin());
            // Connected anew for each run, because the resize above may have moved the buffers.
            // The output ports follow directly after the input ports.
            lilv_instance_connect_port(instance, lv2::firstAudioPort + c, buffers[c].data());
            lilv_instance_connect_port(instance, lv2::firstAudioPort + channels + c,
                                       buffers[outputBuffer(c)].data());
        }
        // Armed around the plug-in's run alone, so the copying and resizing done by the host are
        // not held against it.
        if (countAllocations)
            AllocationCounter::arm();
        lilv_instance_run(instance, frames);
        if (countAllocations)
            allocations += AllocationCounter::disarm();
        // Reads from the buffer the wiring chose. out must already have its full length, since the
        // block is placed at the same offset the input came from.
        for (std::uint32_t c = 0; c < channels; ++c)
            std::copy(buffers[outputBuffer(c)].begin(), buffers[outputBuffer(c)].begin() + frames,
                      out[c].begin() + static_cast<long>(offset));
    }

    // The sum over the runs that were asked to count.
    std::size_t allocations = 0;
    const lv2::Variant& variant;
    Wiring wiring = Wiring::separate;

private:
    // Buffers 0 and 1 hold the inputs; an output has a buffer of its own or shares an input's.
    std::size_t outputBuffer(std::uint32_t channel) const
    {
        // Crossed gives the left output buffer 1 and the right one buffer 0. Left over right gives
        // them 1 and 3, and buffer 2 stays idle. Separate gives 2 and 3. The two wirings that use
        // the other channel make sense for stereo alone; checkRender skips them for mono.
        switch (wiring)
        {
        case Wiring::inPlace:
            return channel;
        case Wiring::crossed:
            return 1 - channel;
        case Wiring::leftOverRight:
            return channel == 0 ? 1 : 3;
        case Wiring::separate:
            break;
        }
        return 2 + channel;
    }

    void writeSequence(const std::vector<Event>& events)
    {
        // Points the forge back at the start of the buffer, so each run's sequence replaces the
        // one before. The events of one run have to fit in its 8 KiB.
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(sequence.data()),
                                  sequence.size() * sizeof(sequence[0]));
        LV2_Atom_Forge_Frame frame;
        // Unit 0 means that the time stamps count frames. With no events, this still leaves a
        // valid, empty sequence for the plug-in to read.
        lv2_atom_forge_sequence_head(&forge, &frame, 0);
        for (const auto& event : events)
        {
            // In a sequence the time stamp comes before the body it belongs to.
            lv2_atom_forge_frame_time(&forge, event.frame);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge, &object, 0, urids.map(LV2_TIME__Position));
            for (const auto& item : event.position)
            {
                // Inside an object a key is followed by its value, so each of the cases below has
                // to write exactly one atom.
                lv2_atom_forge_key(&forge, urids.map(item.key));
                switch (item.type)
                {
                case 'i':
                    lv2_atom_forge_int(&forge, static_cast<std::int32_t>(item.value));
                    break;
                case 'l':
                    lv2_atom_forge_long(&forge, static_cast<std::int64_t>(item.value));
                    break;
                case 'f':
                    lv2_atom_forge_float(&forge, static_cast<float>(item.value));
                    break;
                case 'd':
                    lv2_atom_forge_double(&forge, item.value);
                    break;
                default:
                    // A text that reads like a number but is typed as a string, to show that the
                    // plug-in goes by an atom's type.
                    lv2_atom_forge_string(&forge, "4", 1);
                    break;
                }
            }
            // Frames close in the reverse order of opening: each position before the next event
            // starts, and the sequence after the last one.
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &frame);
    }

    LilvInstance* instance = nullptr;
    // The memory behind the control ports, parameters and display outputs alike.
    float controls[lv2::controlPort] = {};
    float enabled = 1.0f;
    // Elements of eight bytes give the buffer the 64-bit alignment that atoms need, which a byte
    // array would not promise.
    std::vector<std::uint64_t> sequence = std::vector<std::uint64_t>(1024); // 8 KiB, aligned
    LV2_Atom_Forge forge;
    std::vector<float> buffers[4];
};

// A host's usual features: the URI map and its inverse.
struct Features
{
    // The list below holds pointers to this object's own members, so a copy of the struct would
    // still point into the original.
    LV2_Feature map{LV2_URID__map, &urids.mapFeature};
    LV2_Feature unmap{LV2_URID__unmap, &urids.unmapFeature};
    const LV2_Feature* list[3] = {&map, &unmap, nullptr};
};
// Defined after urids, whose map and unmap features it points to; a Session uses its list unless
// told otherwise.
Features usual;

// How the host runs a file: blocks in turn, the settings, and what it says of its transport.
struct Session
{
    // Used in turn and started over at the end. At least one size has to be above zero, or runLv2
    // would not get to the end of the file.
    Blocks blocks{512};
    // Applied in order, so a later entry for the same parameter wins; the toggle check in
    // checkTransport appends one to override host sync.
    std::vector<std::pair<std::size_t, float>> settings; // parameter index, plain value
    bool transportConnected = true;
    // Messages for the run that starts at the given frame of the file.
    std::function<std::vector<Event>(std::size_t start)> events = [](std::size_t)
    { return std::vector<Event>{}; };
    // Called after every run (the display outputs), and before (to change settings).
    std::function<void(Instance&, std::size_t start)> before, after;
    const LV2_Feature* const* features = usual.list;
    Wiring wiring = Wiring::separate;
};

Session withSettings(const std::vector<std::pair<std::size_t, float>>& settings)
{
    Session session;
    session.settings = settings;
    return session;
}

Audio runLv2(World& world, const lv2::Variant& variant, const Audio& input, const Session& session,
             std::size_t* allocations = nullptr)
{
    // A fresh instance for each call, so no phase or smoothing carries over from one session to
    // the next.
    Instance plugin(world, variant, session.features);
    if (!plugin.loaded())
    {
        // Reported here; the empty audio returned then fails the callers' comparisons as well.
        check(false, std::string(variant.name) + " instantiates");
        return {};
    }
    for (const auto& [param, value] : session.settings)
        plugin.set(param, value);
    plugin.connectTransport(session.transportConnected);
    plugin.wiring = session.wiring;
    Audio out(variant.channels, std::vector<float>(input[0].size()));
    const std::size_t total = input[0].size();
    // start counts frames and k counts runs. They are kept apart because a zero-length block is a
    // run that leaves start where it was: sizes 1, 300, 0, 7 begin at frames 0, 1, 301 and 301.
    for (std::size_t start = 0, k = 0; start < total; ++k)
    {
        // The last block is cut to what is left: 48077 frames in blocks of 512 make 93 full runs
        // and one of 461.
        const auto n = static_cast<std::uint32_t>(
            std::min<std::size_t>(session.blocks[k % session.blocks.size()], total - start));
        if (session.before)
            session.before(plugin, start);
        // Allocations are counted when the caller gave somewhere to put the number.
        plugin.run(input, out, start, n, session.events(start), allocations != nullptr);
        // Gets the frame at which the run ended, whereas before gets the one at which it starts.
        // The display outputs read here belong to that end.
        if (session.after)
            session.after(plugin, start + n);
        start += n;
    }
    if (allocations != nullptr)
        *allocations = plugin.allocations;
    return out;
}

std::vector<std::string> renderOptions(const Session& session)
{
    std::vector<std::string> options;
    // The parameter's id becomes the name of the option, so renderer and plug-in get their
    // settings from one list. Transport, wiring and the enable switch are not passed on; a check
    // adds the host options itself.
    for (const auto& [param, value] : session.settings)
        options.insert(options.end(), {std::string("--") + quarn::params[param].id, text(value)});
    return options;
}

std::string describe(const Blocks& blocks)
{
    std::string s;
    // Unlike the list passed to the renderer, this one keeps the zeros, so a message shows the
    // runs the plug-in really had.
    for (const auto n : blocks)
        s += (s.empty() ? "" : ",") + std::to_string(n);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Checks

struct ExpectedParameter
{
    // Entries stand in port order, as describePorts compares entry i with port i.
    const char* symbol;
    const char* name;
    float minimum, maximum, defaultValue;
};

// Written out rather than read from the table: a changed table must show here.
const ExpectedParameter expectedParameters[]{
    {"shape", "Shape", 0, 5, 0},
    {"rate", "Rate", 0, 7, 2},
    {"volume", "VOLUME", 0, 1, 0.85f},
    {"pan", "PAN", 0, 1, 0},
    {"filter", "FILTER", 0, 1, 0},
    {"cutoff", "Cutoff Hz", 40, 20000, 20000},
    {"mix", "Mix", 0, 1, 1},
    {"host", "Host sync", 0, 1, 1},
    {"tempo", "Manual BPM", 30, 300, 120},
};

std::string nodeText(const LilvNode* node)
{
    // A missing node becomes a text that matches none of the expected values, so the check fails
    // and shows it instead of reading through a null pointer.
    return node != nullptr ? lilv_node_as_string(node) : std::string("(none)");
}

std::set<std::string> nodeSet(const LilvNodes* nodes)
{
    // Copies the texts, so the nodes can be freed straight afterwards. Order is lost and
    // duplicates collapse, which leaves sets that can be compared as a whole.
    std::set<std::string> result;
    LILV_FOREACH(nodes, i, nodes)
    result.insert(lilv_node_as_string(lilv_nodes_get(nodes, i)));
    return result;
}

void describePorts(World& w, const LilvPlugin* plugin, const lv2::Variant& variant)
{
    const auto is = [&](const LilvPort* port, const char* type)
    { return lilv_port_is_a(plugin, port, w.uri(type)); };
    const auto has = [&](const LilvPort* port, const char* property)
    { return lilv_port_has_property(plugin, port, w.uri(property)); };
    const auto symbolOf = [&](const LilvPort* port)
    { return nodeText(lilv_port_get_symbol(plugin, port)); };

    // Checks each parameter's port against two sources: the written list for symbol, name and
    // range, and the parameter table for what kind of port it has to be.
    for (std::uint32_t i = 0; i < quarn::numParams; ++i)
    {
        const auto& e = expectedParameters[i];
        const auto* port = lilv_plugin_get_port_by_index(plugin, i);
        const std::string where = std::to_string(i) + " " + e.symbol + ": ";
        // With a wrong symbol or no port at all, the checks below would concern some other port or
        // a null one, so they are skipped.
        if (!check(port != nullptr && symbolOf(port) == e.symbol, where + "symbol"))
            continue;
        // lilv makes this node for the caller, who has to free it; the symbol read by symbolOf
        // stays with the port and is not freed.
        LilvNode* name = lilv_port_get_name(plugin, port);
        check(nodeText(name) == e.name, where + "name \"" + nodeText(name) + "\"");
        lilv_node_free(name);
        check(is(port, LV2_CORE__InputPort) && is(port, LV2_CORE__ControlPort),
              where + "a control input");
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        // A missing bound becomes NaN, which equals nothing, so the comparison below fails.
        const auto value = [](const LilvNode* n) { return n ? lilv_node_as_float(n) : NAN; };
        check(value(min) == e.minimum && value(max) == e.maximum && value(def) == e.defaultValue,
              where + "range " + nodeText(min) + " .. " + nodeText(max) + ", default " +
                  nodeText(def));
        lilv_node_free(def), lilv_node_free(min), lilv_node_free(max);

        const auto& info = quarn::params[i];
        if (info.kind == quarn::ParamKind::choice)
        {
            check(has(port, LV2_CORE__integer) && has(port, LV2_CORE__enumeration),
                  where + "an integer enumeration");
            // Keyed by value, since lilv promises no order for scale points. The keys are small
            // whole numbers, which floats hold exactly.
            std::map<float, std::string> points;
            LilvScalePoints* scale = lilv_port_get_scale_points(plugin, port);
            LILV_FOREACH(scale_points, p, scale)
            {
                const auto* point = lilv_scale_points_get(scale, p);
                points[lilv_node_as_float(lilv_scale_point_get_value(point))] =
                    nodeText(lilv_scale_point_get_label(point));
            }
            lilv_scale_points_free(scale);
            // The count is tested first: looking up a missing index below adds an empty entry to
            // the map. With the right count and a name matching at each index from 0, there is no
            // room for a stray point.
            bool named = static_cast<int>(points.size()) == info.numChoices;
            for (int k = 0; k < info.numChoices; ++k)
                named = named && points[static_cast<float>(k)] == info.choices[k];
            check(named, where + std::to_string(points.size()) +
                             " scale points, each choice's "
                             "name at its index");
        }
        // Comparing the two truths tests both directions: a switch must have the property, and
        // other parameters must not.
        check(has(port, LV2_CORE__toggled) == (info.kind == quarn::ParamKind::toggle),
              where + "toggled only for the switch");
        // Null when the port states no unit; this turns into an empty text, which is what is
        // wanted for parameters without one.
        LilvNodes* units = lilv_port_get_value(plugin, port, w.uri(LV2_UNITS__unit));
        const auto unit = units != nullptr ? nodeText(lilv_nodes_get_first(units)) : "";
        lilv_nodes_free(units);
        const std::string wanted = info.unit == quarn::ParamUnit::hertz ? LV2_UNITS__hz
                                   : info.unit == quarn::ParamUnit::bpm ? LV2_UNITS__bpm
                                                                        : "";
        check(unit == wanted, where + "unit " + (unit.empty() ? "none" : unit));
        check(has(port, LV2_PORT_PROPS__logarithmic) == (info.unit == quarn::ParamUnit::hertz),
              where + "logarithmic only for the cutoff");
    }

    // In port order, starting at the phase port; locked is the one that must be toggled.
    const char* const outputs[] = {"phase", "bpm", "locked"};
    for (std::uint32_t i = lv2::phasePort; i < lv2::controlPort; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index(plugin, i);
        check(port != nullptr && symbolOf(port) == outputs[i - lv2::phasePort] &&
                  is(port, LV2_CORE__OutputPort) && is(port, LV2_CORE__ControlPort) &&
                  has(port, LV2_CORE__toggled) == (i == lv2::lockedPort),
              std::to_string(i) + " " + outputs[i - lv2::phasePort] + ": a control output");
    }

    const auto* control = lilv_plugin_get_port_by_index(plugin, lv2::controlPort);
    // The port must be optional, as one of the render sessions leaves it unconnected.
    check(control != nullptr && symbolOf(control) == "control" &&
              is(control, LV2_CORE__InputPort) && is(control, LV2_ATOM__AtomPort) &&
              lilv_port_supports_event(plugin, control, w.uri(LV2_TIME__Position)) &&
              has(control, LV2_CORE__connectionOptional),
          "12 control: an optional atom input that takes time:Position");

    const std::vector<std::string> audio =
        variant.channels == 2
            ? std::vector<std::string>{"in_left", "in_right", "out_left", "out_right"}
            : std::vector<std::string>{"in", "out"};
    // The ports before the audio, the audio ports themselves, and one more for the enable switch.
    check(lilv_plugin_get_num_ports(plugin) == lv2::firstAudioPort + audio.size() + 1,
          std::to_string(lilv_plugin_get_num_ports(plugin)) + " ports");
    for (std::uint32_t i = 0; i < audio.size(); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index(plugin, lv2::firstAudioPort + i);
        // Inputs come before outputs: for stereo, indexes 0 and 1 are inputs and 2 and 3 outputs;
        // for mono, 0 and 1.
        const bool input = i < variant.channels;
        check(port != nullptr && symbolOf(port) == audio[i] && is(port, LV2_CORE__AudioPort) &&
                  is(port, input ? LV2_CORE__InputPort : LV2_CORE__OutputPort),
              std::to_string(lv2::firstAudioPort + i) + " " + audio[i] + ": audio " +
                  (input ? "input" : "output"));
    }

    // Hosts switch a plug-in with such a port through it instead of cutting to the dry signal.
    const auto at = lv2::enabledPort(variant.channels);
    const auto* enabled = lilv_plugin_get_port_by_index(plugin, at);
    LilvNode* def = nullptr;
    // The null arguments leave out the minimum and maximum. def stays null if the port is missing,
    // and the check below tests it before reading it.
    if (enabled != nullptr)
        lilv_port_get_range(plugin, enabled, &def, nullptr, nullptr);
    LilvNodes* designation =
        enabled != nullptr ? lilv_port_get_value(plugin, enabled, w.uri(LV2_CORE__designation))
                           : nullptr;
    check(enabled != nullptr && symbolOf(enabled) == "enabled" &&
              is(enabled, LV2_CORE__InputPort) && is(enabled, LV2_CORE__ControlPort) &&
              has(enabled, LV2_CORE__toggled) && has(enabled, LV2_CORE__connectionOptional) &&
              def != nullptr && lilv_node_as_float(def) == 1.0f && designation != nullptr &&
              nodeText(lilv_nodes_get_first(designation)) == LV2_CORE__enabled,
          std::to_string(at) +
              " enabled: an optional switch designated lv2:enabled, on by default");
    lilv_nodes_free(designation);
    lilv_node_free(def);
}

void describePresets(World& w, const LilvPlugin* plugin, const lv2::Variant& variant)
{
    // Lists the presets that declare themselves as applying to this plug-in. Their contents are
    // not loaded yet.
    LilvNodes* related = lilv_plugin_get_related(plugin, w.uri(LV2_PRESETS__Preset));
    const auto found = nodeSet(related);
    lilv_nodes_free(related);
    check(found.size() == quarn::presets.size(),
          std::to_string(found.size()) + " presets for " + variant.name);
    // Both plug-ins' presets are named under the stereo URI; the fragment tells them apart.
    const std::string prefix =
        std::string(lv2::stereoUri) + (variant.channels == 1 ? "#mono-preset-" : "#preset-");
    for (const auto& preset : quarn::presets)
    {
        const auto uri = prefix + preset.slug;
        if (!check(found.count(uri) == 1, "preset " + uri))
            continue;
        // The preset's label and values lie in files that the bundle's manifest merely points to,
        // so they have to be loaded before either can be read.
        lilv_world_load_resource(w.world, w.uri(uri));
        LilvNode* label = lilv_world_get(w.world, w.uri(uri), w.uri(rdfsLabel), nullptr);
        check(nodeText(label) == preset.name, "  labelled \"" + nodeText(label) + "\"");
        lilv_node_free(label);
        LilvState* state = lilv_state_new_from_world(w.world, &urids.mapFeature, w.uri(uri));
        std::map<std::string, float> values;
        // lilv calls the function once for each port value in the preset. It is a plain C callback
        // and cannot capture, so the map travels through the user pointer.
        if (state != nullptr)
            lilv_state_emit_port_values(
                state,
                [](const char* symbol, void* user, const void* value, std::uint32_t size,
                   std::uint32_t type)
                {
                    // A value stored in another type is left out of the map, so the count below
                    // comes out short and the preset fails.
                    if (type == urids.map(LV2_ATOM__Float) && size == sizeof(float))
                        (*static_cast<std::map<std::string, float>*>(user))[symbol] =
                            *static_cast<const float*>(value);
                },
                &values);
        lilv_state_free(state);
        // The same count and a match for each parameter together mean that no port is missing and
        // none is extra. The values have to be equal, not just close.
        bool same = values.size() == quarn::numParams;
        for (std::size_t i = 0; i < quarn::numParams; ++i)
            same = same && values.count(quarn::params[i].id) == 1 &&
                   values[quarn::params[i].id] == preset.values[i];
        check(same, "  sets the nine ports to the table's values, as floats");
    }
}

void checkDescription(World& w)
{
    for (const auto& variant : lv2::variants)
    {
        std::printf("-- %s (%s)\n", variant.name, variant.uri);
        const auto* plugin = w.plugin(variant.uri);
        if (!check(plugin != nullptr, "found in LV2_PATH"))
            continue;
        LilvNode* name = lilv_plugin_get_name(plugin);
        check(nodeText(name) == variant.name, "name \"" + nodeText(name) + "\"");
        lilv_node_free(name);
        const auto* pluginClass = lilv_plugin_get_class(plugin);
        check(nodeText(lilv_plugin_class_get_uri(pluginClass)) == LV2_CORE__ModulatorPlugin,
              "class " + nodeText(lilv_plugin_class_get_label(pluginClass)));
        // The first value of a property as text, or an empty text when the plug-in does not state
        // it.
        const auto value = [&](const char* property)
        {
            LilvNodes* nodes = lilv_plugin_get_value(plugin, w.uri(property));
            const auto result = nodes != nullptr ? nodeText(lilv_nodes_get_first(nodes)) : "";
            lilv_nodes_free(nodes);
            return result;
        };
        check(value(LV2_CORE__minorVersion) == "1" && value(LV2_CORE__microVersion) == "0",
              "version 0.1.0");
        check(value(doapLicense) == "https://spdx.org/licenses/GPL-3.0-or-later",
              "licence GPL-3.0-or-later");
        // Any host may load it: it needs no feature, and copes without the URI map.
        LilvNodes* required = lilv_plugin_get_required_features(plugin);
        LilvNodes* optional = lilv_plugin_get_optional_features(plugin);
        check(lilv_nodes_size(required) == 0, "requires no feature");
        // Compared as a whole, so an added feature shows up just as a missing one does.
        check(nodeSet(optional) == std::set<std::string>{LV2_CORE__hardRTCapable, LV2_URID__map},
              "optional features: hard real-time capable, the URI map");
        lilv_nodes_free(required), lilv_nodes_free(optional);
        LilvNodes* extensions = lilv_plugin_get_extension_data(plugin);
        check(lilv_nodes_size(extensions) == 0, "no extension data");
        lilv_nodes_free(extensions);

        LilvUIs* uis = lilv_plugin_get_uis(plugin);
        const auto* ui = lilv_uis_get_by_uri(uis, w.uri(lv2::uiUri));
        const std::string binary = ui != nullptr ? nodeText(lilv_ui_get_binary_uri(ui)) : "";
        const std::string uiFile = std::string("/") + lv2::uiBinaryName;
        // The slash in front of the file name makes it match a whole name, not the tail of a
        // longer one. The length is tested first, as the subtraction would wrap around for a
        // shorter text.
        check(lilv_uis_size(uis) == 1 && ui != nullptr && lilv_ui_is_a(ui, w.uri(LV2_UI__X11UI)) &&
                  binary.size() > uiFile.size() &&
                  binary.compare(binary.size() - uiFile.size(), uiFile.size(), uiFile) == 0,
              "one UI, an X11 UI in " + std::string(lv2::uiBinaryName));
        // ui points into this collection, so it is freed after the last use of ui.
        lilv_uis_free(uis);

        describePorts(w, plugin, variant);
        describePresets(w, plugin, variant);
    }

    // The UI hears of every control port of both plug-ins, as floats.
    std::set<std::string> notified;
    // The null object is a wildcard: this finds whatever the UI lists as a port notification.
    LilvNodes* notes =
        lilv_world_find_nodes(w.world, w.uri(lv2::uiUri), w.uri(LV2_UI__portNotification), nullptr);
    LILV_FOREACH(nodes, i, notes)
    {
        const auto* note = lilv_nodes_get(notes, i);
        LilvNode* plugin = lilv_world_get(w.world, note, w.uri(LV2_UI__plugin), nullptr);
        LilvNode* symbol = lilv_world_get(w.world, note, w.uri(LV2_CORE__symbol), nullptr);
        LilvNode* protocol = lilv_world_get(w.world, note, w.uri(LV2_UI__protocol), nullptr);
        // A notification in another protocol is left out of the set, so its port shows up as
        // missing.
        if (nodeText(protocol) == LV2_UI__floatProtocol)
            notified.insert(nodeText(plugin) + " " + nodeText(symbol));
        lilv_node_free(plugin), lilv_node_free(symbol), lilv_node_free(protocol);
    }
    lilv_nodes_free(notes);
    std::set<std::string> wanted;
    for (const auto& variant : lv2::variants)
    {
        for (const auto& e : expectedParameters)
            wanted.insert(std::string(variant.uri) + " " + e.symbol);
        for (const char* symbol : {"phase", "bpm", "locked"})
            wanted.insert(std::string(variant.uri) + " " + symbol);
    }
    // Nine parameters and three display outputs for each plug-in; the sets have to match exactly,
    // so a notification for an unknown port fails too.
    check(notified == wanted, "the UI is notified of the twelve control ports of each plug-in (" +
                                  std::to_string(notified.size()) + " notifications)");
}

// The setting and transport of the format tests, the VST3 host's included: every kind of
// parameter away from its default, and a host playing from 2.5 quarter notes at 90 BPM.
const std::vector<std::pair<std::size_t, float>> formatSettings{
    {quarn::shapeParam, 3},  {quarn::rateParam, 6},      {quarn::volumeParam, 0.9f},
    {quarn::panParam, 0.7f}, {quarn::filterParam, 0.5f}, {quarn::cutoffParam, 800},
    {quarn::mixParam, 0.8f}, {quarn::hostParam, 1},      {quarn::tempoParam, 100},
};
constexpr double formatHostBpm = 90.0;
constexpr double formatStartPpq = 2.5;

// At 48 kHz and 90 BPM a quarter note lasts 32000 frames, so from a start at 2.5, frame 32000 is
// at 3.5. The arithmetic has to stay the same as the renderer's to the last bit, as checkRender
// compares without a tolerance.
double ppqAt(std::size_t frame, double startPpq = formatStartPpq, double bpm = formatHostBpm)
{
    // As the renderer's simulated host works it out for each block.
    return startPpq + static_cast<double>(frame) * bpm / (60.0 * sampleRate);
}

void checkRender(World& w)
{
    struct Row
    {
        const char* what;
        Session session;
        // Added to the options that renderOptions makes, so that the renderer is told in its own
        // way about the transport the session sends as events.
        std::vector<std::string> renderHost; // the renderer's simulated host
    };
    Session everyBlock;
    everyBlock.settings = formatSettings;
    // The position is worked out anew from the start of each run, as the renderer's host does for
    // each of its blocks.
    everyBlock.events = [](std::size_t start) {
        return std::vector<Event>{{0, beatPosition(ppqAt(start), formatHostBpm)}};
    };
    Session free;
    free.settings = formatSettings;
    // The last entry of formatSettings is the tempo. The line after it finds host sync by its
    // parameter index, so the list has to stay in parameter order.
    free.settings.back() = {quarn::tempoParam, 137.5f};
    free.settings[quarn::hostParam].second = 0;
    // Copies that differ in nothing but the wiring, so a difference found in these rows but not in
    // the first comes from the shared buffers.
    Session inPlace = everyBlock, crossed = everyBlock, leftOverRight = everyBlock;
    inPlace.wiring = Wiring::inPlace;
    crossed.wiring = Wiring::crossed;
    leftOverRight.wiring = Wiring::leftOverRight;
    Session unconnected;
    // Host sync keeps its default, which is on: without a transport port the plug-in has to sound
    // like the renderer with no host.
    unconnected.settings = {{quarn::shapeParam, 5}, {quarn::rateParam, 7}, {quarn::panParam, 1}};
    unconnected.transportConnected = false;
    const std::vector<Row> rows{
        {"host playing, a position in every run",
         everyBlock,
         {"--host-bpm", text(formatHostBpm), "--start-ppq", text(formatStartPpq)}},
        {"host sync off, filter moving", free, {}},
        {"outputs in the inputs' buffers",
         inPlace,
         {"--host-bpm", text(formatHostBpm), "--start-ppq", text(formatStartPpq)}},
        {"outputs crossed over the other channel's inputs",
         crossed,
         {"--host-bpm", text(formatHostBpm), "--start-ppq", text(formatStartPpq)}},
        {"left output over the right input",
         leftOverRight,
         {"--host-bpm", text(formatHostBpm), "--start-ppq", text(formatStartPpq)}},
        {"S&H, no transport port", unconnected, {}},
        {"defaults, transport connected but silent", Session{}, {}},
    };
    // 256 is the VST3 host's block (tests/host), which checks the VST3 against the renderer with
    // the same signal, settings and transport: together, every format gives the same output.
    const std::vector<Blocks> blockSizes{
        {1}, {7}, {64}, {256}, {512}, {4096}, {1, 300, 0, 7, 4096, 0, 64, 513}};

    const auto signal = noise(2, fileFrames);
    for (const auto& variant : lv2::variants)
    {
        const auto input = firstChannels(signal, static_cast<int>(variant.channels));
        // Seven rows by seven block patterns: 49 comparisons for a stereo plug-in and 35 for a
        // mono one, which skips the two crossed wirings.
        for (const auto& row : rows)
            for (const auto& blocks : blockSizes)
            {
                // One channel has no other channel to cross over.
                if (variant.channels == 1 && (row.session.wiring == Wiring::crossed ||
                                              row.session.wiring == Wiring::leftOverRight))
                    continue;
                auto session = row.session;
                session.blocks = blocks;
                const auto hosted = runLv2(w, variant, input, session);
                auto options = renderOptions(session);
                options.insert(options.end(), row.renderHost.begin(), row.renderHost.end());
                const auto rendered = render(input, options, blocks);
                const long at = firstDifference(hosted, rendered);
                // The second condition asks that the output differ from the input, as two programs
                // that merely pass the sound through would agree as well.
                check(
                    at < 0 && firstDifference(hosted, input) >= 0,
                    std::string(variant.name) + ", " + row.what + ", blocks " + describe(blocks) +
                        ": bit-identical to quarn-render" +
                        (at < 0 ? "" : " (first difference at frame " + std::to_string(at) + ")"));
            }
    }
}

// The core carries a reported position on by its own arithmetic, which rounds a little
// differently from the renderer's host working it out anew for each block: the phase differs in
// its last bits, the output by far less than this.
constexpr float carryTolerance = 1e-5f;

void checkTransport(World& w)
{
    const auto signal = noise(2, fileFrames);
    // A bar-long cycle, so that a position off by whole beats shows; GATE's steps show any
    // offset at all.
    auto settings = formatSettings;
    // Indexing by parameter works because formatSettings lists the parameters in order, from the
    // first on.
    settings[quarn::rateParam].second = 0;

    struct Row
    {
        const char* what;
        Position position;
        // The position that the renderer is told; for the bar-based rows it is worked out by hand,
        // apart from the plug-in's own conversion.
        double ppq;                 // where the host's transport is, in quarter notes
        double bpm = formatHostBpm; // quarter notes a minute the position moves at
    };
    // Bars count from 0, so bar 2, beat 1.5 is 2 * 4 + 1.5 = 9.5 quarter notes in 4/4 and 2 * 3 +
    // 1.5 = 7.5 in 3/4. In 6/8 the beats are eighths: (1 * 6 + 2.5) / 2 = 4.25, the same place as
    // beat 8.5 in eighths.
    const std::vector<Row> rows{
        {"time:beat, 4/4", beatPosition(9.25, formatHostBpm), 9.25},
        {"bar and beat only, 4/4 (bar 2, beat 1.5)", barPosition(2, 1.5, 4, 4, formatHostBpm), 9.5},
        {"bar and beat only, 3/4 (bar 2, beat 1.5)", barPosition(2, 1.5, 3, 4, formatHostBpm), 7.5},
        {"bar and beat only, 6/8 (bar 1, beat 2.5 eighths)",
         barPosition(1, 2.5, 6, 8, formatHostBpm), 4.25},
        {"time:beat in eighths, 6/8",
         {{LV2_TIME__speed, 'f', 1},
          {LV2_TIME__beat, 'd', 8.5},
          {LV2_TIME__beatUnit, 'i', 8},
          {LV2_TIME__beatsPerMinute, 'd', formatHostBpm}},
         4.25},
        // A varispeed host: its position moves at half its tempo (to the next bar, an edge, in
        // two thirds of the file; at the full tempo in a third, and another edge after it).
        {"time:beat at half speed",
         {{LV2_TIME__speed, 'f', 0.5},
          {LV2_TIME__beat, 'd', 11.5},
          {LV2_TIME__beatsPerMinute, 'd', formatHostBpm}},
         11.5,
         formatHostBpm / 2},
    };
    for (const auto& variant : lv2::variants)
    {
        const auto input = firstChannels(signal, static_cast<int>(variant.channels));
        // The same settings without a host. Each row has to be clearly different from this, or a
        // match with the locked render would prove nothing.
        const auto free = render(input, renderOptions(withSettings(settings)), {512});
        for (const auto& row : rows)
        {
            // Sent once, when the transport starts, as LV2 hosts do.
            Session session;
            session.settings = settings;
            session.events = [&](std::size_t start) {
                return start == 0 ? std::vector<Event>{{0, row.position}} : std::vector<Event>{};
            };
            // Has to hold after each run, the first included: one report is enough to lock, and
            // the lock must last to the end of the file without another.
            bool lockedThroughout = true;
            session.after = [&](Instance& p, std::size_t)
            { lockedThroughout = lockedThroughout && p.output(lv2::lockedPort) == 1.0f; };
            const auto hosted = runLv2(w, variant, input, session);
            auto options = renderOptions(session);
            // The speed at which the position moves, not the tempo reported: for the varispeed row
            // this is 45, while the event itself says 90.
            options.insert(options.end(),
                           {"--host-bpm", text(row.bpm), "--start-ppq", text(row.ppq)});
            const auto locked = render(input, options, {512});
            const float off = largestDifference(hosted, locked);
            // Three conditions: the plug-in says it is locked, it sounds like the renderer at that
            // position, and it differs audibly from the free run.
            check(lockedThroughout && off < carryTolerance &&
                      largestDifference(hosted, free) > 0.1f,
                  std::string(variant.name) + ", one report, " + row.what +
                      ": locked on the grid at quarter note " + text(row.ppq) +
                      " (largest difference to quarn-render " + text(off) + ")");
        }
    }

    // The checks from here on use the first variant alone. It has to be the stereo one, as they
    // feed it the two-channel signal and compare it with two-channel renders.
    const auto& variant = lv2::variants[0];
    // LV2 toggles are on above zero: host sync and the enable switch at 0.25 are both on.
    {
        const auto played = [&](float toggles)
        {
            Session session;
            session.settings = settings;
            // formatSettings already holds host sync at 1; this later entry for the same parameter
            // overrides it.
            session.settings.push_back({quarn::hostParam, toggles});
            session.before = [toggles](Instance& p, std::size_t) { p.enable(toggles); };
            session.events = [&](std::size_t start) {
                return start == 0 ? std::vector<Event>{{0, rows[0].position}}
                                  : std::vector<Event>{};
            };
            return runLv2(w, variant, signal, session);
        };
        check(firstDifference(played(0.25f), played(1.0f)) < 0,
              "host sync and the enable switch at 0.25 are on, as at 1");
    }

    // Malformed or unusable positions: the tempo (90) is followed, the position ignored, the
    // phase runs free; as the renderer's host that reports a tempo and no position.
    const std::vector<Row> malformed{
        {"bar without beats per bar",
         {{LV2_TIME__speed, 'f', 1},
          {LV2_TIME__bar, 'l', 3},
          {LV2_TIME__barBeat, 'f', 1},
          {LV2_TIME__beatsPerMinute, 'f', 90}},
         0},
        {"beat NaN", beatPosition(NAN, 90), 0},
        {"beat infinite", beatPosition(INFINITY, 90), 0},
        {"beat as a string",
         {{LV2_TIME__speed, 'f', 1}, {LV2_TIME__beat, 's', 0}, {LV2_TIME__beatsPerMinute, 'f', 90}},
         0},
        {"negative beat unit",
         {{LV2_TIME__speed, 'f', 1},
          {LV2_TIME__beat, 'd', 3},
          {LV2_TIME__beatUnit, 'i', -4},
          {LV2_TIME__beatsPerMinute, 'f', 90}},
         0},
        {"beat unit 0", barPosition(1, 1, 4, 0, 90), 0},
        {"beats per bar 0", barPosition(1, 1, 0, 4, 90), 0},
        {"bar beat NaN", barPosition(1, NAN, 4, 4, 90), 0},
        {"beats per bar NaN", barPosition(1, 1, NAN, 4, 90), 0},
        // The cycle cannot run backwards.
        {"the host in reverse",
         {{LV2_TIME__speed, 'f', -1},
          {LV2_TIME__beat, 'd', 3},
          {LV2_TIME__beatsPerMinute, 'f', 90}},
         0},
    };
    const auto input = signal;
    auto tempoOnly = renderOptions(withSettings(settings));
    // A tempo without a start position is how the renderer is told of a host that does not say
    // where it is. The manual tempo in the settings is 100, so following 90 can be told from
    // falling back to the manual value.
    tempoOnly.insert(tempoOnly.end(), {"--host-bpm", "90"});
    const auto atHostTempo = render(input, tempoOnly, {512});
    for (const auto& row : malformed)
    {
        Session session;
        session.settings = settings;
        session.events = [&](std::size_t start) {
            return start == 0 ? std::vector<Event>{{0, row.position}} : std::vector<Event>{};
        };
        // Set by a single locked run and not cleared again, so even a short lock on a bad position
        // fails.
        bool everLocked = false;
        session.after = [&](Instance& p, std::size_t)
        { everLocked = everLocked || p.output(lv2::lockedPort) != 0.0f; };
        const auto hosted = runLv2(w, variant, input, session);
        // Exact equality, without the tolerance used above: with no position to carry on, both
        // programs just run at 90 BPM from the same phase.
        check(!everLocked && firstDifference(hosted, atHostTempo) < 0,
              std::string("ignored: ") + row.what + " (tempo followed, phase free, not locked)");
    }

    // A stopped host says so once; its tempo holds while it stays stopped.
    {
        Session session;
        session.settings = settings;
        session.events = [&](std::size_t start)
        {
            return start == 0 ? std::vector<Event>{{0,
                                                    {{LV2_TIME__speed, 'f', 0},
                                                     {LV2_TIME__beat, 'd', 5},
                                                     {LV2_TIME__beatsPerMinute, 'f', 90}}}}
                              : std::vector<Event>{};
        };
        // Covers the runs long after the single report, so it fails if the tempo falls back to the
        // manual 100 at some point.
        bool allAt90 = true;
        session.after = [&](Instance& p, std::size_t)
        { allAt90 = allAt90 && p.output(lv2::bpmPort) == 90.0f && p.output(lv2::lockedPort) == 0; };
        const auto hosted = runLv2(w, variant, input, session);
        check(allAt90 && firstDifference(hosted, atHostTempo) < 0,
              "a stopped host reported once: its tempo holds, the phase runs free");
    }

    // Switched off and on, the plug-in keeps the host's tempo: hosts do not tell it again while
    // their transport stays as it was (a stopped Ardour). A playing host's position is not
    // claimed: the frames it ran meanwhile are unknown.
    for (const double speed : {0.0, 1.0})
    {
        Session session;
        session.settings = settings;
        session.events = [&](std::size_t start)
        {
            return start == 0 ? std::vector<Event>{{0,
                                                    {{LV2_TIME__speed, 'f', speed},
                                                     {LV2_TIME__beat, 'd', 5},
                                                     {LV2_TIME__beatsPerMinute, 'f', 90}}}}
                              : std::vector<Event>{};
        };
        // Frame 10240, after 20 runs. It has to be a multiple of the session's 512-frame block, or
        // no run would start exactly there and the switching would not happen.
        constexpr std::size_t offAt = 512 * 20;
        session.before = [&](Instance& p, std::size_t start)
        {
            if (start == offAt)
                p.reactivate();
        };
        bool held = true;
        session.after = [&](Instance& p, std::size_t end)
        {
            // Judged only after the switch: before it, the playing host is expected to be locked.
            if (end > offAt)
                held = held && p.output(lv2::bpmPort) == 90.0f && p.output(lv2::lockedPort) == 0;
        };
        runLv2(w, variant, input, session);
        check(held, std::string("switched off and on, a ") + (speed == 0 ? "stopped" : "playing") +
                        " host's tempo holds, its position is not claimed");
    }

    // An event inside a run takes effect at its frame: the same as a run split there.
    {
        Session split, whole;
        split.settings = whole.settings = settings;
        // The two sizes add up to one block of the other session, so the runs start at 0, 100,
        // 512, 612 and so on. An event at frame 0 of the second run and one at frame 100 of a
        // whole block meet the same sample.
        split.blocks = {100, 412};
        whole.blocks = {512};
        split.events = [](std::size_t start) {
            return start == 100 ? std::vector<Event>{{0, beatPosition(6.5, 90)}}
                                : std::vector<Event>{};
        };
        whole.events = [](std::size_t start) {
            return start == 0 ? std::vector<Event>{{100, beatPosition(6.5, 90)}}
                              : std::vector<Event>{};
        };
        const auto a = runLv2(w, variant, input, split);
        const auto b = runLv2(w, variant, input, whole);
        const auto unsent = runLv2(w, variant, input, withSettings(settings));
        // Comparing with a run that got no event fixes the moment: the first change is at frame
        // 100, neither at the start of the run nor at the start of the next.
        check(firstDifference(a, b) < 0 && firstDifference(b, unsent) == 100,
              "a position at frame 100 of a run acts from frame 100 on, as a run split there");
    }

    // Host sync switched off and on again while the host plays, between its reports: locked
    // again at once, at the host's position.
    {
        Session session;
        session.settings = settings;
        session.events = [](std::size_t start)
        {
            return start == 0 ? std::vector<Event>{{0, beatPosition(formatStartPpq, 90)}}
                              : std::vector<Event>{};
        };
        // Both are multiples of the 512-frame block, so each change falls on the start of a run:
        // off at frame 10240, on again at 20480.
        constexpr std::size_t offAt = 512 * 20, onAt = 512 * 40;
        session.before = [&](Instance& p, std::size_t start)
        { p.set(quarn::hostParam, start >= offAt && start < onAt ? 0.0f : 1.0f); };
        bool relocked = false, unlockedWhileOff = true;
        session.after = [&](Instance& p, std::size_t end)
        {
            // The first run after host sync is back. No new report has come, so the plug-in must
            // have kept track of the host's position while it was free.
            if (end == onAt + 512)
            {
                // The phase belongs to the end of the run: frame 20992 is at 2.5 + 20992 * 90 /
                // 2880000 = 3.156 quarter notes. Dividing by the cycle's length and dropping the
                // whole cycles gives the phase expected.
                const double cycles = ppqAt(end) / quarn::cycleBeats[0];
                const double expected = cycles - std::floor(cycles);
                relocked = p.output(lv2::lockedPort) == 1.0f &&
                           std::abs(p.output(lv2::phasePort) - expected) < 1e-5;
            }
            if (end > offAt && end <= onAt)
                unlockedWhileOff = unlockedWhileOff && p.output(lv2::lockedPort) == 0.0f;
        };
        runLv2(w, variant, input, session);
        check(unlockedWhileOff && relocked,
              "host sync off and on again between reports: free while off, locked at the host's "
              "position at once when on");
    }

    // Parameter changes reach the effect, snapped as hosts snap automation.
    {
        Session session;
        // Includes a value sent twice, the two ends of the range and values between the
        // hundredths; 123.456 is expected to show as 123.46.
        const float tempos[] = {100, 123.456f, 123.456f, 61, 300, 31.004f};
        std::size_t run = 0;
        bool followed = true;
        session.settings = {{quarn::hostParam, 0}};
        session.before = [&](Instance& p, std::size_t)
        { p.set(quarn::tempoParam, tempos[run % 6]); };
        session.after = [&](Instance& p, std::size_t)
        {
            // The same snapping function as the table offers, so the check asks for the exact
            // float and needs no tolerance.
            const float snapped =
                quarn::legalValue(quarn::params[quarn::tempoParam], tempos[run % 6]);
            followed = followed && p.output(lv2::bpmPort) == snapped;
            // Raised after the run, so before and after look at the same entry of the list.
            ++run;
        };
        runLv2(w, variant, input, session);
        // More than six runs means that each tempo in the list was used at least once.
        check(followed && run > 6, "a changed tempo port shows, snapped to hundredths, in the next "
                                   "run's bpm output");
    }
}

// Switched off by its enable port, the effect glides out as with MIX at zero, passes the input
// as it is once there, and glides back: a cut from the dipped sound to the dry one would step by
// the depth of the dip.
void checkBypass(World& w)
{
    static constexpr float input = 0.5f;
    // A 2 ms glide over the full 0.5 level moves at most 0.5 / 96 a sample at 48 kHz; the sine
    // itself moves far less. Twice that is still ten times under the step of a cut.
    static constexpr float largestStep = 2.0f * input / 96.0f;
    // Multiples of the 512-frame block, so that runs start exactly at the two switches: off at
    // frame 5120, on again at 30720.
    static constexpr std::size_t onFrames = 512 * 10, offFrames = 512 * 50;
    const Audio steady(2, std::vector<float>(onFrames + offFrames + 512, input));
    for (const auto& variant : lv2::variants)
    {
        Session session;
        // SINE at full depth: the level is well below the input at the switch.
        session.settings = {{quarn::shapeParam, 1}, {quarn::volumeParam, 1}, {quarn::hostParam, 0}};
        session.before = [](Instance& p, std::size_t start)
        {
            // Off at the first switch and on at the second; in between, the port keeps its value.
            if (start == onFrames || start == onFrames + offFrames)
                p.enable(start != onFrames ? 1.0f : 0.0f);
        };
        std::size_t allocations = 0;
        const auto out =
            runLv2(w, variant, firstChannels(steady, static_cast<int>(variant.channels)), session,
                   &allocations);
        if (out.empty())
            continue;
        // The largest step between neighbouring samples, kept apart for the two switches.
        float into = 0.0f, outOf = 0.0f;
        // Starts at the first sample after the switch and compares it with the one before, so a
        // cut right at the switch is counted.
        for (std::size_t i = onFrames; i < out[0].size(); ++i)
        {
            auto& worst = i < onFrames + offFrames ? into : outOf;
            worst = std::max(worst, std::abs(out[0][i] - out[0][i - 1]));
        }
        bool untouched = true;
        // The last 512 frames before switching on again, long after the glide has ended, must
        // equal the input exactly and not just nearly.
        for (const auto& channel : out)
            for (std::size_t i = onFrames + offFrames - 512; i < onFrames + offFrames; ++i)
                untouched = untouched && channel[i] == input;
        const std::string name = variant.name;
        // Shows that the test can fail: from below 0.3 to the input's 0.5, a cut would step by
        // more than 0.2, while the limit is about 0.0104.
        check(out[0][onFrames - 1] < 0.3f,
              name + ": the switch comes in a dip, at " + text(out[0][onFrames - 1]));
        check(into < largestStep && outOf < largestStep,
              name + ": switched off and on by its enable port, the largest step " + text(into) +
                  " into bypass, " + text(outOf) + " out of it (a glide: under " +
                  text(largestStep) + ")");
        check(untouched, name + ": switched off, the input passes as it is");
        check(allocations == 0, name + ": " + std::to_string(allocations) +
                                    " allocations in run() across the switches");
    }
}

void checkRealtime(World& w)
{
    // Thousands of short runs: every parameter moving, unusable values among them, a playing
    // transport reporting now and then inside runs, its tempo changing.
    const auto input = noise(2, 64 * 4000);
    Session session;
    // One round of the five sizes takes 415 frames, so the 256000 frames make 3085 runs, about a
    // fifth of them empty.
    session.blocks = {64, 17, 1, 0, 333};
    // A fixed seed, so that a failure comes back the same way in the next run of the program.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float odd[] = {NAN, INFINITY, -INFINITY, -1.0f, 1e30f};
    session.before = [&](Instance& p, std::size_t)
    {
        for (std::size_t i = 0; i < quarn::numParams; ++i)
        {
            const auto& info = quarn::params[i];
            // About one value in fifty is unusable. The rest are spread evenly over the range, so
            // choices and switches get fractions as well.
            p.set(i, unit(rng) < 0.02f ? odd[rng() % 5]
                                       : info.start + (info.end - info.start) * unit(rng));
        }
    };
    session.events = [](std::size_t start)
    {
        // Lets a report through when the run starts in every tenth stretch of 64 frames: at frame
        // 640, say, but not at 415.
        if ((start / 64) % 10 != 0)
            return std::vector<Event>{};
        // The positions move at 90 BPM while the first event claims 120, so each report makes the
        // plug-in correct itself. The second event may lie past the end of a very short run: the
        // one starting at frame 1326 has a single frame, yet its event is at 9.
        return std::vector<Event>{{0, beatPosition(ppqAt(start), 120)},
                                  {9, barPosition(3, 1.25, 3, 4, 90 + (start % 7))}};
    };
    // Gathered over both the audio and the display outputs of the variants and reported once at
    // the end.
    bool finite = true;
    std::size_t runs = 0;
    session.after = [&](Instance& p, std::size_t)
    {
        ++runs;
        for (std::uint32_t port = lv2::phasePort; port < lv2::controlPort; ++port)
            finite = finite && std::isfinite(p.output(static_cast<lv2::Port>(port)));
    };
    for (const auto& variant : lv2::variants)
    {
        std::size_t allocations = 0;
        runs = 0;
        const auto out =
            runLv2(w, variant, firstChannels(input, static_cast<int>(variant.channels)), session,
                   &allocations);
        for (const auto& channel : out)
            for (const float sample : channel)
                finite = finite && std::isfinite(sample);
        check(allocations == 0, std::string(variant.name) + ": " + std::to_string(allocations) +
                                    " allocations in run() over " + std::to_string(runs) + " runs");
    }
    check(finite, "audio and display outputs stay finite");
}

void checkInstantiation(World& w)
{
    // Hosts' ways of instantiating, replayed. Audacity 3.2 passes bufsz:maxBlockLength 8 bytes
    // wide under an Int type, with the block-length features; lv2file offers no bounded block
    // length; some hosts pass no options, others no features but the map, ecasound none at all.
    const std::int64_t wideMax = 8192;
    const std::int32_t narrowMin = 1, sequenceSize = 65536;
    const auto u = [](const char* uri) { return urids.map(uri); };
    // The entry with a zero key ends the list, as the options extension asks. The options point to
    // the values above, so these have to stay alive while the plug-in instantiates.
    const LV2_Options_Option audacityOptions[] = {
        {LV2_OPTIONS_INSTANCE, 0, u(LV2_BUF_SIZE__maxBlockLength), sizeof wideMax, u(LV2_ATOM__Int),
         &wideMax},
        {LV2_OPTIONS_INSTANCE, 0, u(LV2_BUF_SIZE__minBlockLength), sizeof narrowMin,
         u(LV2_ATOM__Int), &narrowMin},
        {LV2_OPTIONS_INSTANCE, 0, u(LV2_BUF_SIZE__sequenceSize), sizeof sequenceSize,
         u(LV2_ATOM__Int), &sequenceSize},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    const LV2_Feature options{LV2_OPTIONS__options,
                              const_cast<LV2_Options_Option*>(audacityOptions)};
    const LV2_Feature bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature fixed{LV2_BUF_SIZE__fixedBlockLength, nullptr};
    // Feature lists end in a null pointer. The lists that have the URI map put it first, which the
    // loop below uses to tell them apart.
    const LV2_Feature* const audacity[] = {&usual.map, &usual.unmap, &options,
                                           &bounded,   &fixed,       nullptr};
    const LV2_Feature* const noOptions[] = {&usual.map, &usual.unmap, &bounded, nullptr};
    const LV2_Feature* const mapOnly[] = {&usual.map, nullptr};
    const LV2_Feature* const none[] = {nullptr};
    struct Way
    {
        const char* what;
        const LV2_Feature* const* features;
    };
    const Way ways[] = {
        {"Audacity's (8-byte Int maxBlockLength, bounded and fixed blocks)", audacity},
        {"no options", noOptions},
        {"no feature but the URI map", mapOnly},
        {"no feature at all", none},
        {"a null feature list", nullptr}};

    // Free at the manual tempo: hosts without the map cannot tell the plug-in their transport,
    // so a playing transport is sent and must do no harm there. Runs of 0, 1, odd and 8192+.
    const auto input = noise(2, fileFrames);
    Session session;
    session.settings = formatSettings;
    session.settings[quarn::hostParam].second = 0;
    // The run of 10000 frames is longer than the 8192 that the options announce, so the plug-in
    // must not depend on the announced maximum.
    session.blocks = {0, 1, 7, 10000, 333, 0, 8192};
    // Rendered once for each variant and used for all the ways: what features the host offers must
    // not change the sound.
    std::vector<Audio> expected;
    for (const auto& variant : lv2::variants)
        expected.push_back(render(firstChannels(input, static_cast<int>(variant.channels)),
                                  renderOptions(session), session.blocks));
    for (const auto& way : ways)
    {
        // The null list is tested before its first entry is read.
        const bool mapped = way.features != nullptr && way.features[0] == &usual.map;
        session.features = way.features;
        // With the map, host sync on follows a playing transport; without, it cannot.
        auto withTransport = session;
        withTransport.settings[quarn::hostParam].second = 1;
        withTransport.events = [](std::size_t start) {
            // The first two runs, of 0 frames and of 1, both start at frame 0, so both carry the
            // position.
            return start == 0 ? std::vector<Event>{{0, beatPosition(2, 90)}} : std::vector<Event>{};
        };
        bool locked = false;
        // Overwritten after each run, so what counts is the state at the end of the file.
        withTransport.after = [&](Instance& p, std::size_t)
        { locked = p.output(lv2::lockedPort) == 1.0f; };
        for (std::size_t v = 0; v < std::size(lv2::variants); ++v)
        {
            const auto& variant = lv2::variants[v];
            const auto in = firstChannels(input, static_cast<int>(variant.channels));
            const auto hosted = runLv2(w, variant, in, session);
            const bool same = firstDifference(hosted, expected[v]) < 0;
            const auto followed = runLv2(w, variant, in, withTransport);
            // With the map the plug-in has to be locked, without it not. The test for empty audio
            // keeps a plug-in that did not load from passing as unlocked.
            const bool harmless = !followed.empty() && locked == mapped;
            check(same && harmless, std::string(variant.name) + ", " + way.what +
                                        ": runs of 0 to 10000 frames "
                                        "bit-identical to quarn-render; the transport " +
                                        (mapped ? "followed" : "ignored"));
        }
    }

    // A sample rate no audio runs at is refused.
    for (const double rate : {0.0, -48000.0, static_cast<double>(NAN)})
    {
        const auto* plugin = w.plugin(lv2::stereoUri);
        // Called directly, since Instance uses the fixed sample rate. A plug-in refuses by giving
        // no instance.
        LilvInstance* instance =
            plugin != nullptr ? lilv_plugin_instantiate(plugin, rate, usual.list) : nullptr;
        check(instance == nullptr, "refuses a sample rate of " + text(rate));
        // Reached when the plug-in wrongly accepted the rate; it was not activated, so freeing is
        // enough.
        if (instance != nullptr)
            lilv_instance_free(instance);
    }
}

// Works apart from check and its counter: the result is the exit status itself, for scripts that
// compare the files of other hosts.
int compareFiles(const std::string& a, const std::string& b)
{
    const auto first = readWav(a), second = readWav(b);
    if (first.empty() || second.empty())
    {
        std::printf("FAIL: cannot read %s as 32-bit float WAV\n", (first.empty() ? a : b).c_str());
        return 1;
    }
    const long at = firstDifference(first, second);
    // Files that differ in channels or length also end up here, as a difference at frame 0 with an
    // infinite largest difference.
    if (at >= 0)
        std::printf("FAIL: %s and %s differ from frame %ld (largest difference %g)\n", a.c_str(),
                    b.c_str(), at, static_cast<double>(largestDifference(first, second)));
    else
        std::printf("ok: %s and %s are the same to the bit (%zu channels, %zu frames)\n", a.c_str(),
                    b.c_str(), first.size(), first[0].size());
    return at >= 0 ? 1 : 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    // Handled first because it takes one more argument than the checks and needs neither the
    // renderer nor the bundles.
    if (command == "compare" && argc == 4)
        return compareFiles(argv[2], argv[3]);
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: quarn_lv2_host describe|render|transport|realtime|"
                             "instantiate RENDERER\n       quarn_lv2_host compare A.wav B.wav\n");
        // Status 2 stands for a wrong call, here and for an unknown check below; status 1 means
        // that something was checked and failed.
        return 2;
    }
    renderer = argv[2];
    // Loads the bundles here, so LV2_PATH has to be set before the program starts.
    World world;
    if (command == "describe")
        checkDescription(world);
    else if (command == "render")
    {
        checkRender(world);
        checkBypass(world);
    }
    else if (command == "transport")
        checkTransport(world);
    else if (command == "realtime")
        checkRealtime(world);
    else if (command == "instantiate")
        checkInstantiation(world);
    else
    {
        std::fprintf(stderr, "unknown check %s\n", command.c_str());
        return 2;
    }
    std::printf("%s\n", failures == 0 ? "PASSED" : "FAILED");
    return failures == 0 ? 0 : 1;
}
