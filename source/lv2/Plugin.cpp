// The LV2 plug-in, on LV2's own C interface: it maps the host's ports and transport messages
// onto quarn::Effect and does nothing else. No plug-in framework, nothing of a GUI.

#include "lv2/Bundle.h"

#include "core/Effect.h"
#include "core/HostTransport.h"
#include "core/ParameterTable.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace
{
using namespace quarn::lv2;

struct Urids
{
    Urids() = default;
    explicit Urids(LV2_URID_Map& map)
        : atomSequence(map.map(map.handle, LV2_ATOM__Sequence)),
          atomObject(map.map(map.handle, LV2_ATOM__Object)),
          atomBlank(map.map(map.handle, LV2_ATOM__Blank)),
          atomInt(map.map(map.handle, LV2_ATOM__Int)),
          atomLong(map.map(map.handle, LV2_ATOM__Long)),
          atomFloat(map.map(map.handle, LV2_ATOM__Float)),
          atomDouble(map.map(map.handle, LV2_ATOM__Double)),
          atomBeatTime(map.map(map.handle, LV2_ATOM__beatTime)),
          position(map.map(map.handle, LV2_TIME__Position)),
          speed(map.map(map.handle, LV2_TIME__speed)),
          beatsPerMinute(map.map(map.handle, LV2_TIME__beatsPerMinute)),
          beat(map.map(map.handle, LV2_TIME__beat)), bar(map.map(map.handle, LV2_TIME__bar)),
          barBeat(map.map(map.handle, LV2_TIME__barBeat)),
          beatsPerBar(map.map(map.handle, LV2_TIME__beatsPerBar)),
          beatUnit(map.map(map.handle, LV2_TIME__beatUnit))
    {
    }

    LV2_URID atomSequence = 0, atomObject = 0, atomBlank = 0, atomInt = 0, atomLong = 0,
             atomFloat = 0, atomDouble = 0, atomBeatTime = 0;
    LV2_URID position = 0, speed = 0, beatsPerMinute = 0, beat = 0, bar = 0, barBeat = 0,
             beatsPerBar = 0, beatUnit = 0;
};

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
// The note value a time signature counts in when the host does not say: quarter notes.
constexpr double quarterNoteUnit = 4.0;

// Hosts differ in the number types they send (Ardour: time:bar as a Long, others as an Int or a
// Double); anything else, or a number that is not finite, reads as absent.
double numberIn(const LV2_Atom& atom, const Urids& urids) noexcept
{
    double value = notANumber;
    if (atom.type == urids.atomDouble && atom.size >= sizeof(double))
        value = reinterpret_cast<const LV2_Atom_Double&>(atom).body;
    else if (atom.type == urids.atomFloat && atom.size >= sizeof(float))
        value = reinterpret_cast<const LV2_Atom_Float&>(atom).body;
    else if (atom.type == urids.atomLong && atom.size >= sizeof(std::int64_t))
        value = static_cast<double>(reinterpret_cast<const LV2_Atom_Long&>(atom).body);
    else if (atom.type == urids.atomInt && atom.size >= sizeof(std::int32_t))
        value = reinterpret_cast<const LV2_Atom_Int&>(atom).body;
    return std::isfinite(value) ? value : notANumber;
}

// What the host last said about its transport. LV2 hosts send a position only when something
// changes, so their last word holds until the next.
struct HostWord
{
    quarn::TransportReport report;
    bool known = false;
    std::int64_t framesSince = 0; // since the last report
    double bpm = 0.0;             // the host's tempo, before its speed
    double speed = 0.0; // 1 rolling, 0.5 at half speed (varispeed), 0 stopped, below 0 reverse
};

// Folds one time:Position into what the host last said. Speed and tempo hold until the host
// changes them; a position counts only with the report it came in.
void readPosition(const LV2_Atom_Object& object, const Urids& urids, HostWord& word) noexcept
{
    quarn::TransportReport& report = word.report;
    double speed = notANumber, bpm = notANumber, beat = notANumber, bar = notANumber,
           barBeat = notANumber, beatsPerBar = notANumber, beatUnit = quarterNoteUnit;
    LV2_ATOM_OBJECT_FOREACH(&object, property)
    {
        const double value = numberIn(property->value, urids);
        const LV2_URID key = property->key;
        if (key == urids.speed)
            speed = value;
        else if (key == urids.beatsPerMinute)
            bpm = value;
        else if (key == urids.beat)
            beat = value;
        else if (key == urids.bar)
            bar = value;
        else if (key == urids.barBeat)
            barBeat = value;
        else if (key == urids.beatsPerBar)
            beatsPerBar = value;
        else if (key == urids.beatUnit)
            beatUnit = value;
    }

    if (!std::isnan(speed))
        word.speed = speed;
    if (bpm > 0.0)
        word.bpm = bpm;
    // At half speed the position moves at half the tempo, and so must the cycle between reports.
    // The cycle cannot run backwards: in reverse it runs free, at the host's tempo.
    report.playing = word.speed > 0.0;
    if (word.bpm > 0.0)
    {
        report.hasTempo = true;
        report.bpm = word.bpm * (report.playing ? word.speed : 1.0);
    }
    // Beats count in the time signature's note value (eighths in 6/8); the core counts quarters.
    // Ardour sends no time:beat, only the bar and the beat within it.
    if (!(beatUnit > 0.0))
        return;
    double beats = beat;
    if (std::isnan(beats) && beatsPerBar > 0.0)
        beats = bar * beatsPerBar + barBeat;
    const double ppq = beats * quarterNoteUnit / beatUnit;
    if (std::isfinite(ppq))
    {
        report.hasPpq = true;
        report.ppq = ppq;
    }
}

std::uint32_t bitsOf(float value) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

class Plugin
{
public:
    // Without a URI map the transport messages cannot be read: the plug-in then runs as with its
    // transport port unconnected.
    Plugin(double rate, LV2_URID_Map* map, std::uint32_t numChannels) noexcept
        : sampleRate(rate), readsTransport(map != nullptr),
          urids(map != nullptr ? Urids(*map) : Urids()), channels(numChannels)
    {
        for (std::size_t i = 0; i < quarn::numParams; ++i)
        {
            unconnected[i] = quarn::params[i].defaultValue;
            controls[i] = &unconnected[i];
            lastRaw[i] = bitsOf(unconnected[i]);
            values[i] = portValue(i, unconnected[i]);
        }
        for (auto& port : display)
            port = &displaySink;
        effect.prepare(sampleRate);
    }

    void connect(std::uint32_t port, void* data) noexcept
    {
        if (port < quarn::numParams)
            controls[port] = data != nullptr ? static_cast<const float*>(data) : &unconnected[port];
        else if (port < controlPort)
            display[port - phasePort] = data != nullptr ? static_cast<float*>(data) : &displaySink;
        else if (port == controlPort)
        {
            transport = readsTransport ? static_cast<const LV2_Atom_Sequence*>(data) : nullptr;
            following = transport != nullptr && quarn::Effect::followsHost(values);
        }
        else if (port < firstAudioPort + channels)
            inputs[port - firstAudioPort] = static_cast<const float*>(data);
        else if (port < firstAudioPort + 2 * channels)
            outputs[port - firstAudioPort - channels] = static_cast<float*>(data);
        // ecasound, which offers no features at all, sets every control input it is not given
        // on its command line to 0: the switch is left to hosts that offer the URI map, as all
        // that know the designation do.
        else if (port == enabledPort(channels))
            enabled =
                data != nullptr && readsTransport ? static_cast<const float*>(data) : &alwaysOn;
        // LV2 asks for every audio port, but a host may leave one NULL: its input then reads as
        // silence, and a stereo instance with one output runs that channel as mono.
        written[0] = outputs[0] != nullptr ? outputs[0] : outputs[1];
        written[1] = channels > 1 && outputs[0] != nullptr && outputs[1] != nullptr ? outputs[1]
                                                                                    : written[0];
    }

    // A host tells its transport again only when it changes: a stopped Ardour says nothing when
    // the plug-in is switched off and on, so the host's tempo and playing state outlive it. The
    // position does not: the frames the host ran meanwhile are unknown.
    void activate() noexcept
    {
        effect.prepare(sampleRate);
        host.report.hasPpq = false;
        host.framesSince = 0;
        wasFollowing = false;
    }

    void run(std::uint32_t frames) noexcept
    {
        if (written[0] == nullptr)
            return;
        readControls();
        // Switched off by the host (at zero or below, as LV2 has it); a NaN leaves it on.
        bypassed = *enabled <= 0.0f;
        if (bypassed)
            dryValues = quarn::Effect::bypassed(values);
        gatherInputs(frames);

        // Events split the run: the audio before an event runs on what the host said before it.
        std::uint32_t done = 0;
        bool reported = false;
        if (transport != nullptr && transport->atom.type == urids.atomSequence)
        {
            const bool inFrames = transport->body.unit != urids.atomBeatTime;
            LV2_ATOM_SEQUENCE_FOREACH(transport, event)
            {
                const auto& object = reinterpret_cast<const LV2_Atom_Object&>(event->body);
                if ((event->body.type != urids.atomObject && event->body.type != urids.atomBlank) ||
                    event->body.size < sizeof(LV2_Atom_Object_Body) ||
                    object.body.otype != urids.position)
                    continue;
                const std::int64_t time = inFrames ? event->time.frames : done;
                const auto at = static_cast<std::uint32_t>(
                    std::clamp<std::int64_t>(time, done, static_cast<std::int64_t>(frames)));
                if (at > done)
                {
                    process(done, at, reported);
                    done = at;
                    reported = false;
                }
                if (!reported)
                {
                    host.report.hasPpq = false;
                    host.framesSince = 0;
                    host.known = true;
                    reported = true;
                }
                readPosition(object, urids, host);
            }
        }
        const auto shown = process(done, frames, reported);

        *display[0] = shown.phase;
        *display[1] = shown.bpm;
        *display[2] = shown.locked ? 1.0f : 0.0f;
    }

private:
    // A port value is snapped as a host's automation would snap it, and only when it changed:
    // hosts rewrite unchanged values every cycle, so the check for a change is all a block
    // usually costs, and it is kept to one test for all the ports.
    void readControls() noexcept
    {
        std::uint32_t changed = 0;
        for (std::size_t i = 0; i < quarn::numParams; ++i)
            changed |= bitsOf(*controls[i]) ^ lastRaw[i];
        if (changed != 0)
            takeControls();
    }

    [[gnu::noinline]] void takeControls() noexcept
    {
        for (std::size_t i = 0; i < quarn::numParams; ++i)
        {
            const float raw = *controls[i];
            if (bitsOf(raw) != lastRaw[i])
            {
                lastRaw[i] = bitsOf(raw);
                values[i] = portValue(i, raw);
            }
        }
        following = transport != nullptr && quarn::Effect::followsHost(values);
    }

    // The effect works in place on the outputs. A host may hand one buffer to several ports, an
    // input and another channel's output among them: no input is overwritten before it is read.
    void gatherInputs(std::uint32_t frames) noexcept
    {
        const auto bring = [frames](const float* in, float* out)
        {
            if (out == nullptr || in == out)
                return;
            if (in == nullptr)
                std::memset(out, 0, sizeof(float) * frames);
            else
                std::memmove(out, in, sizeof(float) * frames);
        };
        if (channels == 1)
        {
            bring(inputs[0], outputs[0]);
            return;
        }
        const bool leftOverRight = outputs[0] != nullptr && outputs[0] == inputs[1];
        const bool rightOverLeft = outputs[1] != nullptr && outputs[1] == inputs[0];
        if (leftOverRight && rightOverLeft)
            std::swap_ranges(outputs[0], outputs[0] + frames, outputs[1]);
        else if (leftOverRight)
            bring(inputs[1], outputs[1]), bring(inputs[0], outputs[0]);
        else
            bring(inputs[0], outputs[0]), bring(inputs[1], outputs[1]);
    }

    quarn::Snapshot process(std::uint32_t from, std::uint32_t to, bool reported) noexcept
    {
        quarn::HostView view{following, nullptr};
        if (following && host.known)
        {
            // A stopped host's tempo holds as long as it stays stopped; a playing host's position
            // is carried on by the core between reports.
            if (reported || !host.report.playing)
                view.report = &host.report;
            else if (!wasFollowing)
                view.report = &(resumed = resumedReport());
        }
        wasFollowing = following;

        float* left = written[0] + from;
        float* right = written[1] + from;
        const auto length = static_cast<int>(to - from);
        host.framesSince += length;
        return effect.process(left, right, length, bypassed ? dryValues : values, view);
    }

    // For a block that starts following the host between two of its reports (host sync just
    // switched on, say): the last report carried on to now by the core's own clock.
    quarn::TransportReport resumedReport() const noexcept
    {
        const double manualBpm = quarn::Effect::settingsFor(values).bpm;
        quarn::HostTransport clock;
        clock.prepare(sampleRate);
        clock.update(&host.report, 0, manualBpm);
        for (std::int64_t left = host.framesSince; left > 0; left -= INT_MAX)
            clock.update(nullptr, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)),
                         manualBpm);
        const auto now = clock.update(nullptr, 0, manualBpm);
        quarn::TransportReport report;
        report.hasTempo = now.hasTempo;
        report.bpm = now.bpm;
        report.playing = true;
        report.hasPpq = now.locked;
        report.ppq = now.ppq;
        return report;
    }

    quarn::Effect effect;
    const double sampleRate;
    const bool readsTransport;
    const Urids urids;
    const std::uint32_t channels;

    const float* controls[quarn::numParams];
    float unconnected[quarn::numParams];     // what an unconnected control port reads: its default
    std::uint32_t lastRaw[quarn::numParams]; // the bits each port last held
    quarn::ParamValues values;
    const float alwaysOn = 1.0f; // what an unconnected enable port reads
    const float* enabled = &alwaysOn;
    bool bypassed = false;
    quarn::ParamValues dryValues; // what a block runs on while switched off

    float* display[3];
    float displaySink = 0.0f;
    const LV2_Atom_Sequence* transport = nullptr;
    const float* inputs[2] = {};
    float* outputs[2] = {};
    float* written[2] = {}; // what the effect runs on: the same channel twice for mono

    HostWord host;
    bool following = false; // the transport port is connected and host sync is on
    bool wasFollowing = false;
    quarn::TransportReport resumed;
};

std::uint32_t channelsOf(const LV2_Descriptor& descriptor) noexcept
{
    for (const auto& variant : variants)
        if (std::strcmp(descriptor.URI, variant.uri) == 0)
            return variant.channels;
    return 0;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char*,
                       const LV2_Feature* const* features)
{
    // The URI map is the one feature used, for the transport messages; hosts that offer no
    // features at all (ecasound) still get the effect, running at its own tempo.
    LV2_URID_Map* map = nullptr;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0 && (*f)->data != nullptr)
            map = static_cast<LV2_URID_Map*>((*f)->data);
    if (map != nullptr && map->map == nullptr)
        map = nullptr;
    const auto channels = channelsOf(*descriptor);
    if (channels == 0 || !std::isfinite(sampleRate) || sampleRate < 1.0)
        return nullptr;
    return new (std::nothrow) Plugin(sampleRate, map, channels);
}

void connectPort(LV2_Handle instance, std::uint32_t port, void* data)
{
    static_cast<Plugin*>(instance)->connect(port, data);
}

void activate(LV2_Handle instance)
{
    static_cast<Plugin*>(instance)->activate();
}

void run(LV2_Handle instance, std::uint32_t frames)
{
    static_cast<Plugin*>(instance)->run(frames);
}

void cleanup(LV2_Handle instance)
{
    delete static_cast<Plugin*>(instance);
}

const void* extensionData(const char*)
{
    return nullptr;
}

const LV2_Descriptor descriptors[]{
    {stereoUri, instantiate, connectPort, activate, run, nullptr, cleanup, extensionData},
    {monoUri, instantiate, connectPort, activate, run, nullptr, cleanup, extensionData},
};
static_assert(sizeof descriptors / sizeof descriptors[0] == sizeof variants / sizeof variants[0],
              "one descriptor per variant");
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : nullptr;
}
