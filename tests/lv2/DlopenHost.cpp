// A host of ours on LV2's C headers alone: it loads the built quarn.so with dlopen, finds both
// plug-ins through lv2_descriptor, and holds every run's audio and display outputs to
// quarn::Effect run directly in this process. It needs no host library, so a cross build runs
// it for its own target (under an emulator) as well as the build machine does.
//
//   quarn_lv2_dlopen_tests [GoogleTest options]
//   quarn_lv2_dlopen_tests --write-renders DIR     a fixed table of renders, a file each
//   quarn_lv2_dlopen_tests --compare-renders DIR   the same renders, held to DIR's bit for bit

#include "core/Effect.h"
#include "core/ParameterTable.h"
#include "lv2/Bundle.h"
#include "support/AllocationCounter.h"
#include "support/UridMap.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

namespace
{
namespace lv2 = quarn::lv2;

constexpr double sampleRate = 48000.0;
// Half a second: longer than two 8192-frame runs, and a multiple of none of the block sizes.
constexpr std::size_t frames = 24000 + 13;
// Renders compared across architectures: a second of audio.
constexpr std::size_t renderFrames = 48000 + 13;

using Audio = std::vector<std::vector<float>>; // [channel][frame]
using Blocks = std::vector<std::uint32_t>;

// Integer arithmetic and an exact scaling, so that every architecture and standard library
// makes the same samples (the standard distributions promise no particular sequence).
Audio noise(std::size_t channels, std::size_t length)
{
    Audio audio(channels, std::vector<float>(length));
    std::uint32_t state = 12345;
    for (auto& channel : audio)
        for (auto& sample : channel)
        {
            state = state * 1664525u + 1013904223u; // Numerical Recipes' LCG
            const auto top24 = static_cast<std::int32_t>(state >> 8) - (1 << 23);
            sample = static_cast<float>(top24) * (0.8f / static_cast<float>(1 << 23));
        }
    return audio;
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Frame of the first difference to the bit in any channel, or -1.
long firstDifference(const Audio& a, const Audio& b)
{
    if (a.size() != b.size())
        return 0;
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t i = 0; i < std::min(a[c].size(), b[c].size()); ++i)
            if (!sameBits(a[c][i], b[c][i]))
                return static_cast<long>(i);
    return a.empty() || a[0].size() == b[0].size() ? -1 : 0;
}

// ---------------------------------------------------------------------------------------------
// The host side: the binary, a URI map, time:Position messages.

UridMap urids;

class Binary
{
public:
    Binary() : handle(dlopen(QUARN_LV2_BINARY, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr)
            error = dlerror();
        else if (const auto entry =
                     reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor")))
            for (std::uint32_t i = 0; const auto* d = entry(i); ++i)
                descriptors.push_back(d);
        else
            error = "no lv2_descriptor";
    }
    ~Binary()
    {
        if (handle != nullptr)
            dlclose(handle);
    }
    Binary(const Binary&) = delete;
    Binary& operator=(const Binary&) = delete;

    const LV2_Descriptor* find(const char* uri) const
    {
        for (const auto* d : descriptors)
            if (std::strcmp(d->URI, uri) == 0)
                return d;
        return nullptr;
    }

    void* handle;
    std::string error;
    std::vector<const LV2_Descriptor*> descriptors;
};

const Binary& binary()
{
    static const Binary loaded;
    return loaded;
}

// What the host says about its transport: nothing (port unconnected, or connected and silent),
// or one time:Position at frame 0 of the first run, as LV2 hosts send it when the transport
// starts. Each comes with the report the plug-in must read from it.
enum class Transport
{
    unconnected,
    silent,
    beat,    // playing from quarter note 2.5 at 90 BPM, as time:beat
    barBeat, // Ardour's way: bar 1, beat 2.5 of 6/8 (quarter note 4.25) at 90 BPM
    stopped  // stopped at beat 5, 90 BPM
};

quarn::TransportReport reportOf(Transport transport)
{
    quarn::TransportReport r;
    r.hasTempo = true;
    r.bpm = 90.0;
    r.playing = transport != Transport::stopped;
    r.hasPpq = true;
    r.ppq = transport == Transport::barBeat ? 4.25 : transport == Transport::beat ? 2.5 : 5.0;
    return r;
}

void writeSequence(std::vector<std::uint64_t>& buffer, Transport transport, bool send)
{
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &urids.mapFeature);
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(buffer.data()),
                              buffer.size() * sizeof(buffer[0]));
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    if (send && transport != Transport::silent && transport != Transport::unconnected)
    {
        lv2_atom_forge_frame_time(&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge, &object, 0, urids.map(LV2_TIME__Position));
        const auto floatKey = [&](const char* key, float value)
        {
            lv2_atom_forge_key(&forge, urids.map(key));
            lv2_atom_forge_float(&forge, value);
        };
        floatKey(LV2_TIME__speed, transport == Transport::stopped ? 0.0f : 1.0f);
        floatKey(LV2_TIME__beatsPerMinute, 90.0f);
        if (transport == Transport::barBeat)
        {
            lv2_atom_forge_key(&forge, urids.map(LV2_TIME__bar));
            lv2_atom_forge_long(&forge, 1);
            floatKey(LV2_TIME__barBeat, 2.5f);
            lv2_atom_forge_key(&forge, urids.map(LV2_TIME__beatUnit));
            lv2_atom_forge_int(&forge, 8);
            floatKey(LV2_TIME__beatsPerBar, 6.0f);
        }
        else
        {
            lv2_atom_forge_key(&forge, urids.map(LV2_TIME__beat));
            lv2_atom_forge_double(&forge, transport == Transport::stopped ? 5.0 : 2.5);
        }
        lv2_atom_forge_pop(&forge, &object);
    }
    lv2_atom_forge_pop(&forge, &sequence);
}

// ---------------------------------------------------------------------------------------------
// One session: raw port values (as a host may hold them), the transport, the buffers' wiring.

struct Case
{
    const char* name;
    std::vector<std::pair<std::size_t, float>> ports; // parameter index, raw value
    Transport transport = Transport::silent;
    bool inPlace = false; // each output shares its input's buffer

    std::array<float, quarn::numParams> raw() const
    {
        std::array<float, quarn::numParams> values;
        for (std::size_t i = 0; i < quarn::numParams; ++i)
            values[i] = quarn::params[i].defaultValue;
        for (const auto& [param, value] : ports)
            values[param] = value;
        return values;
    }
};

// Audio, then the three display outputs after every run.
struct Trace
{
    Audio audio;
    std::vector<float> display;
};

// Runs the blocks in turn over the whole signal, each listed block at least once.
template <typename Process> void eachRun(const Blocks& blocks, std::size_t length, Process process)
{
    for (std::size_t start = 0, k = 0; start < length || k < blocks.size(); ++k)
    {
        const auto n = static_cast<std::uint32_t>(
            std::min<std::size_t>(blocks[k % blocks.size()], length - start));
        process(k, start, n);
        start += n;
    }
}

Trace runPlugin(const lv2::Variant& variant, const Case& c, const Blocks& blocks,
                const Audio& input, std::size_t& allocations)
{
    Trace trace{Audio(variant.channels, std::vector<float>(input[0].size())), {}};
    const auto* descriptor = binary().find(variant.uri);
    if (descriptor == nullptr)
        return {};
    LV2_Feature map{LV2_URID__map, &urids.mapFeature};
    const LV2_Feature* const features[] = {&map, nullptr};
    LV2_Handle plugin = descriptor->instantiate(descriptor, sampleRate, "", features);
    if (plugin == nullptr)
        return {};

    auto controls = c.raw();
    float display[3] = {};
    std::vector<std::uint64_t> sequence(512); // 4 KiB, 8-byte aligned as atoms need
    for (std::uint32_t port = 0; port < quarn::numParams; ++port)
        descriptor->connect_port(plugin, port, &controls[port]);
    for (std::uint32_t port = lv2::phasePort; port < lv2::controlPort; ++port)
        descriptor->connect_port(plugin, port, &display[port - lv2::phasePort]);
    descriptor->connect_port(plugin, lv2::controlPort,
                             c.transport == Transport::unconnected ? nullptr : sequence.data());
    descriptor->activate(plugin);

    if (c.inPlace)
        trace.audio = input;
    const Audio& source = c.inPlace ? trace.audio : input;
    eachRun(blocks, input[0].size(),
            [&](std::size_t k, std::size_t start, std::uint32_t n)
            {
                writeSequence(sequence, c.transport, k == 0);
                for (std::uint32_t ch = 0; ch < variant.channels; ++ch)
                {
                    descriptor->connect_port(plugin, lv2::firstAudioPort + ch,
                                             const_cast<float*>(source[ch].data()) + start);
                    descriptor->connect_port(plugin, lv2::firstAudioPort + variant.channels + ch,
                                             trace.audio[ch].data() + start);
                }
                AllocationCounter::arm();
                descriptor->run(plugin, n);
                allocations += AllocationCounter::disarm();
                trace.display.insert(trace.display.end(), std::begin(display), std::end(display));
            });
    if (descriptor->deactivate != nullptr)
        descriptor->deactivate(plugin);
    descriptor->cleanup(plugin);
    return trace;
}

// The same session on the core: port values snapped as a host's automation snaps them, the
// report handed over in the run it came in (and, while the host is stopped, in every run: its
// tempo holds), a mono bus as the same channel twice.
Trace runCore(std::uint32_t channels, const Case& c, const Blocks& blocks, const Audio& input)
{
    Trace trace{input, {}};
    quarn::ParamValues values;
    const auto raw = c.raw();
    for (std::size_t i = 0; i < quarn::numParams; ++i)
        values[i] = quarn::legalValue(quarn::params[i], raw[i]);
    const bool following =
        c.transport != Transport::unconnected && quarn::Effect::followsHost(values);
    const bool reports = c.transport != Transport::unconnected && c.transport != Transport::silent;
    const auto report = reportOf(c.transport);

    quarn::Effect effect;
    effect.prepare(sampleRate);
    eachRun(blocks, input[0].size(),
            [&](std::size_t k, std::size_t start, std::uint32_t n)
            {
                quarn::HostView host{following, nullptr};
                if (following && reports && (k == 0 || !report.playing))
                    host.report = &report;
                float* left = trace.audio[0].data() + start;
                float* right = channels > 1 ? trace.audio[1].data() + start : left;
                const auto shown = effect.process(left, right, static_cast<int>(n), values, host);
                trace.display.insert(trace.display.end(),
                                     {shown.phase, shown.bpm, shown.locked ? 1.0f : 0.0f});
            });
    return trace;
}

using quarn::cutoffParam, quarn::filterParam, quarn::hostParam, quarn::mixParam, quarn::panParam,
    quarn::rateParam, quarn::shapeParam, quarn::tempoParam, quarn::volumeParam;

const Case cases[]{
    {"defaults_transportSilent", {}},
    {"gateDottedEighth_everyParameterMoved_hostPlayingFromABeat",
     {{shapeParam, 3},
      {rateParam, 6},
      {volumeParam, 0.9f},
      {panParam, 0.7f},
      {filterParam, 0.5f},
      {cutoffParam, 800},
      {mixParam, 0.8f},
      {tempoParam, 100}},
     Transport::beat},
    {"trance_hostPlayingFromBarAndBeatIn6_8",
     {{shapeParam, 4}, {rateParam, 4}, {filterParam, 0.8f}, {cutoffParam, 300}, {panParam, 0.5f}},
     Transport::barBeat},
    {"sine_hostSyncOff_transportIgnored",
     {{shapeParam, 1},
      {rateParam, 3},
      {filterParam, 0.6f},
      {cutoffParam, 2000},
      {hostParam, 0},
      {tempoParam, 137.5f}},
     Transport::beat},
    {"sampleAndHoldTriplet_transportUnconnected_inPlace",
     {{shapeParam, 5}, {rateParam, 7}, {panParam, 1}},
     Transport::unconnected,
     true},
    {"square_stoppedHostsTempoHolds",
     {{shapeParam, 2}, {rateParam, 5}, {volumeParam, 0.5f}},
     Transport::stopped},
    {"portValuesOffTheStepsAndOutOfRange",
     {{shapeParam, 4.6f},
      {rateParam, -3},
      {volumeParam, 0.123456f},
      {panParam, 2},
      {filterParam, std::numeric_limits<float>::quiet_NaN()},
      {cutoffParam, 1e9f},
      {mixParam, -1},
      {hostParam, 0.7f},
      {tempoParam, 1e6f}},
     Transport::beat},
};

// Runs of 0, 1 and odd lengths, and longer than 8192, alone and mixed.
const Blocks blockSizes[]{{1}, {7}, {64}, {8192}, {0, 1, 7, 10000, 333, 0, 8192}};

std::string describe(const Blocks& blocks)
{
    std::string s;
    for (const auto n : blocks)
        s += (s.empty() ? "" : ",") + std::to_string(n);
    return s;
}

Audio firstChannels(const Audio& audio, std::uint32_t channels)
{
    return Audio(audio.begin(), audio.begin() + channels);
}

TEST(Lv2Dlopen, findsBothPluginsThroughLv2DescriptorAlone)
{
    ASSERT_TRUE(binary().error.empty()) << binary().error;
    EXPECT_EQ(binary().descriptors.size(), std::size(lv2::variants));
    for (const auto& variant : lv2::variants)
        EXPECT_NE(binary().find(variant.uri), nullptr) << variant.uri;
}

class Lv2MatchesCore : public testing::TestWithParam<Case>
{
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

TEST_P(Lv2MatchesCore, runByRunToTheBitWithoutAllocating)
{
    ASSERT_TRUE(binary().error.empty()) << binary().error;
    const auto& c = GetParam();
    const auto signal = noise(2, frames);
    for (const auto& variant : lv2::variants)
        for (const auto& blocks : blockSizes)
        {
            SCOPED_TRACE(std::string(variant.name) + ", runs of " + describe(blocks));
            const auto input = firstChannels(signal, variant.channels);
            std::size_t allocations = 0;
            const auto hosted = runPlugin(variant, c, blocks, input, allocations);
            const auto direct = runCore(variant.channels, c, blocks, input);
            ASSERT_EQ(hosted.audio.size(), variant.channels) << "instantiated";
            EXPECT_GE(firstDifference(direct.audio, input), 0) << "the effect changed the signal";
            EXPECT_EQ(firstDifference(hosted.audio, direct.audio), -1) << "first differing frame";
            ASSERT_EQ(hosted.display.size(), direct.display.size());
            for (std::size_t i = 0; i < hosted.display.size(); ++i)
                ASSERT_TRUE(sameBits(hosted.display[i], direct.display[i]))
                    << "run " << i / 3 << ", display port " << lv2::phasePort + i % 3 << ": "
                    << hosted.display[i] << " against the core's " << direct.display[i];
            EXPECT_EQ(allocations, 0u) << "allocations in run()";
        }
}

INSTANTIATE_TEST_SUITE_P(Table, Lv2MatchesCore, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info)
                         { return std::string(info.param.name); });

// LV2 asks hosts to connect every audio port, yet some leave one unconnected (NULL). A missing
// input reads as silence; a missing stereo output leaves the connected channel to run as mono.
// Either way the connected outputs carry the effect, never what the host's buffer held before.
TEST(Lv2Dlopen, anUnconnectedAudioPortLeavesTheConnectedOutputsTheEffect)
{
    ASSERT_TRUE(binary().error.empty()) << binary().error;
    struct Wiring
    {
        const char* name;
        std::uint32_t channels;
        int missingInput;  // channel, or -1
        int missingOutput; // channel, or -1
    };
    const Wiring wirings[]{
        {"stereo, right input unconnected", 2, 1, -1},
        {"stereo, left input unconnected", 2, 0, -1},
        {"stereo, right output unconnected", 2, -1, 1},
        {"stereo, left output unconnected", 2, -1, 0},
        {"mono, input unconnected", 1, 0, -1},
    };
    // A swing in balance and a deep dip, so that stereo and mono runs of a channel differ.
    const Case c{"",
                 {{shapeParam, 1}, {rateParam, 4}, {panParam, 1}, {volumeParam, 1}},
                 Transport::unconnected};
    constexpr float stale = 9.0f; // what the host's output buffers held before the run
    for (const auto& w : wirings)
    {
        SCOPED_TRACE(w.name);
        const auto& variant = lv2::variants[w.channels == 2 ? 0 : 1];
        const auto* descriptor = binary().find(variant.uri);
        ASSERT_NE(descriptor, nullptr);
        LV2_Feature map{LV2_URID__map, &urids.mapFeature};
        const LV2_Feature* const features[] = {&map, nullptr};
        LV2_Handle plugin = descriptor->instantiate(descriptor, sampleRate, "", features);
        ASSERT_NE(plugin, nullptr);
        auto controls = c.raw();
        float display[3] = {};
        for (std::uint32_t port = 0; port < quarn::numParams; ++port)
            descriptor->connect_port(plugin, port, &controls[port]);
        for (std::uint32_t port = lv2::phasePort; port < lv2::controlPort; ++port)
            descriptor->connect_port(plugin, port, &display[port - lv2::phasePort]);
        descriptor->connect_port(plugin, lv2::controlPort, nullptr);

        auto input = noise(w.channels, frames);
        Audio output(w.channels, std::vector<float>(frames, stale));
        for (std::uint32_t ch = 0; ch < w.channels; ++ch)
        {
            const bool inMissing = static_cast<int>(ch) == w.missingInput;
            const bool outMissing = static_cast<int>(ch) == w.missingOutput;
            descriptor->connect_port(plugin, lv2::firstAudioPort + ch,
                                     inMissing ? nullptr : input[ch].data());
            descriptor->connect_port(plugin, lv2::firstAudioPort + w.channels + ch,
                                     outMissing ? nullptr : output[ch].data());
        }
        descriptor->activate(plugin);
        AllocationCounter::arm();
        descriptor->run(plugin, static_cast<std::uint32_t>(frames));
        EXPECT_EQ(AllocationCounter::disarm(), 0u) << "allocations in run()";
        descriptor->cleanup(plugin);

        // The core on what the plug-in had to work with.
        Audio expected = input;
        if (w.missingInput >= 0)
            std::fill(expected[static_cast<std::size_t>(w.missingInput)].begin(),
                      expected[static_cast<std::size_t>(w.missingInput)].end(), 0.0f);
        if (w.missingOutput >= 0)
        {
            expected = {expected[static_cast<std::size_t>(1 - w.missingOutput)]};
            output = {output[static_cast<std::size_t>(1 - w.missingOutput)]};
        }
        const auto direct = runCore(static_cast<std::uint32_t>(expected.size()), c,
                                    {static_cast<std::uint32_t>(frames)}, expected);
        EXPECT_EQ(firstDifference(output, direct.audio), -1) << "first differing frame";
    }
}

// ---------------------------------------------------------------------------------------------
// Renders to hold one architecture's build to another's: every shape with the filter sweeping
// and the balance swinging, following a playing host, and free at a manual tempo; both plug-ins.

std::vector<std::pair<std::string, Trace>> renders()
{
    std::vector<Case> table;
    for (int shape = 0; shape < 6; ++shape)
        table.push_back({quarn::shapeNames[static_cast<std::size_t>(shape)],
                         {{shapeParam, static_cast<float>(shape)},
                          {rateParam, 4},
                          {volumeParam, 0.9f},
                          {panParam, 0.6f},
                          {filterParam, 0.7f},
                          {cutoffParam, 800},
                          {mixParam, 0.8f}},
                         Transport::beat});
    table.push_back({"free",
                     {{shapeParam, 1},
                      {filterParam, 1},
                      {cutoffParam, 40},
                      {hostParam, 0},
                      {tempoParam, 137.5f}},
                     Transport::silent});
    const auto signal = noise(2, renderFrames);
    std::vector<std::pair<std::string, Trace>> result;
    for (const auto& variant : lv2::variants)
        for (const auto& c : table)
        {
            std::size_t allocations = 0;
            std::string name = std::string(variant.channels == 1 ? "mono-" : "stereo-") + c.name;
            std::replace(name.begin(), name.end(), '&', 'n');
            result.emplace_back(name,
                                runPlugin(variant, c, {512, 77},
                                          firstChannels(signal, variant.channels), allocations));
        }
    return result;
}

std::vector<float> flat(const Trace& trace)
{
    std::vector<float> values;
    for (const auto& channel : trace.audio)
        values.insert(values.end(), channel.begin(), channel.end());
    values.insert(values.end(), trace.display.begin(), trace.display.end());
    return values;
}

int writeRenders(const std::string& dir)
{
    for (const auto& [name, trace] : renders())
    {
        const auto values = flat(trace);
        std::ofstream file(dir + "/" + name + ".f32", std::ios::binary);
        file.write(reinterpret_cast<const char*>(values.data()),
                   static_cast<std::streamsize>(values.size() * sizeof(float)));
        if (!file)
        {
            std::fprintf(stderr, "cannot write %s/%s.f32\n", dir.c_str(), name.c_str());
            return 1;
        }
    }
    return 0;
}

// Distance in units in the last place: adjacent floats are one apart, whatever their sign.
std::int64_t ulps(float a, float b)
{
    const auto ordered = [](float x)
    {
        std::int32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        return bits < 0 ? -static_cast<std::int64_t>(bits & 0x7fffffff) : std::int64_t{bits};
    };
    return std::abs(ordered(a) - ordered(b));
}

int compareRenders(const std::string& dir)
{
    int failed = 0, same = 0;
    for (const auto& [name, trace] : renders())
    {
        const auto values = flat(trace);
        std::ifstream file(dir + "/" + name + ".f32", std::ios::binary);
        std::vector<float> other(values.size() + 1);
        file.read(reinterpret_cast<char*>(other.data()),
                  static_cast<std::streamsize>(other.size() * sizeof(float)));
        if (static_cast<std::size_t>(file.gcount()) != values.size() * sizeof(float))
        {
            std::printf("FAIL: %s: %s/%s.f32 is missing or of another length\n", name.c_str(),
                        dir.c_str(), name.c_str());
            ++failed;
            continue;
        }
        std::size_t differing = 0, first = 0;
        std::int64_t worst = 0;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!sameBits(values[i], other[i]))
            {
                first = differing++ == 0 ? i : first;
                worst = std::max(worst, ulps(values[i], other[i]));
            }
        if (differing == 0)
        {
            std::printf("ok: %s: %zu values the same to the bit\n", name.c_str(), values.size());
            ++same;
        }
        else
        {
            std::printf("FAIL: %s: %zu of %zu values differ, the first at %zu, by up to %lld "
                        "units in the last place\n",
                        name.c_str(), differing, values.size(), first,
                        static_cast<long long>(worst));
            ++failed;
        }
    }
    std::printf("%d passed, %d failed\n", same, failed);
    return failed == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "--write-renders" || mode == "--compare-renders")
    {
        if (!binary().error.empty())
        {
            std::fprintf(stderr, "cannot load %s: %s\n", QUARN_LV2_BINARY, binary().error.c_str());
            return 1;
        }
        return mode == "--write-renders" ? writeRenders(argv[2]) : compareRenders(argv[2]);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
