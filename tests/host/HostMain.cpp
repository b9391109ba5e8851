// A small plug-in host built on the framework's own VST3 hosting. It loads the built bundle as
// any host would (it does not link the plug-in's code) and checks what a host sees. The LV2
// bundle has a host of its own, on lilv (tests/lv2).
//
//   quarn_host CHECK vst3 PLUGIN [RENDERER]
//     CHECK   parameters | render | state | restore | allocations | editor | editors
//     PLUGIN  the .vst3 bundle
//   quarn_host put-state SETTINGS STATEFILE   store a state file as the app's "filterState"
//   quarn_host show-state SETTINGS            print the state held in "filterState"
//   quarn_host windows PID                    list a process's windows; fails unless one is shown
//   quarn_host close PID                      ask them to close, as a window manager's close button
//   does quarn_host hold 0                         keep the window manager's atoms alive until
//   stopped

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostAllocations.h"
#include "support/AudioBuffers.h"
#include "support/XDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
// Smaller than a typical device block, and not a divisor of the file length.
constexpr int blockSize = 256;
constexpr int fileSamples = 48000 + 77;

int failures = 0;

void check(bool ok, const juce::String& what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.toRawUTF8());
    if (!ok)
        ++failures;
}

struct ExpectedParameter
{
    const char* id;
    const char* name;
    float minimum;
    float maximum;
    const char* defaultText; // as a number, or the choice / state name
};

const ExpectedParameter expectedParameters[]{
    {"shape", "Shape", 0, 5, "PUMP"},
    {"rate", "Rate", 0, 7, "1/4"},
    {"volume", "VOLUME", 0, 1, "0.85"},
    {"pan", "PAN", 0, 1, "0"},
    {"filter", "FILTER", 0, 1, "0"},
    {"cutoff", "Cutoff Hz", 40, 20000, "20000"},
    {"mix", "Mix", 0, 1, "1"},
    {"host", "Host sync", 0, 1, "1"},
    {"tempo", "Manual BPM", 30, 300, "120"},
};

const juce::StringArray shapeNames{"PUMP", "SINE", "SQUARE", "GATE", "TRANCE", "S&H"};
const juce::StringArray rateNames{"1 bar", "1/2", "1/4", "1/8", "1/16", "1/32", "1/8 D", "1/8 T"};

// Settings given to the plug-in and to the renderer alike: every kind of parameter, away from
// its default.
const std::pair<const char*, const char*> renderSettings[]{
    {"shape", "GATE"}, {"rate", "1/8 D"}, {"volume", "0.9"}, {"pan", "0.7"},   {"filter", "0.5"},
    {"cutoff", "800"}, {"mix", "0.8"},    {"host", "1"},     {"tempo", "100"},
};
// Exact in single precision, as LV2 carries it: the LV2 checks play the same transport.
constexpr double hostBpm = 90.0;
constexpr double hostStartPpq = 2.5;

struct Host
{
    juce::AudioPluginFormatManager formats;
    juce::String format;
    juce::String path;

    Host(juce::String f, juce::String p) : format(std::move(f)), path(std::move(p))
    {
        formats.addFormat(new juce::VST3PluginFormat());
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::OwnedArray<juce::PluginDescription> types;
        for (auto* f : formats.getFormats())
        {
            if (format == "vst3" && f->getName() == "VST3")
                f->findAllTypesForFile(types, path);
        }
        if (types.isEmpty())
        {
            check(false, "the " + format + " plug-in is found in " + path);
            return {};
        }
        juce::String error;
        auto instance = formats.createPluginInstance(*types[0], sampleRate, blockSize, error);
        if (instance == nullptr)
            check(false, "the " + format + " plug-in loads: " + error);
        return instance;
    }
};

juce::String parameterId(juce::AudioProcessorParameter* param)
{
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(param);
    return hosted != nullptr ? hosted->getParameterID() : juce::String();
}

// How VST3 names a parameter: by a number the wrapper derives from the ID.
juce::String expectedId(const char* id)
{
    return juce::String(static_cast<juce::uint32>(juce::String(id).hashCode()) & 0x7fffffffu);
}

// The nine parameters in our order, as VST3 hosts see them, less the wrapper's own bypass.
juce::Array<juce::AudioProcessorParameter*> ourParameters(juce::AudioPluginInstance& p)
{
    juce::Array<juce::AudioProcessorParameter*> result;
    for (auto* param : p.getParameters())
        if (param != p.getBypassParameter())
            result.add(param);
    return result;
}

juce::AudioProcessorParameter* parameter(juce::AudioPluginInstance& p, const char* id)
{
    auto params = ourParameters(p);
    for (int i = 0; i < 9 && i < params.size(); ++i)
        if (juce::String(expectedParameters[i].id) == id)
            return params[i];
    return nullptr;
}

void applySettings(juce::AudioPluginInstance& p)
{
    for (const auto& [id, text] : renderSettings)
        if (auto* param = parameter(p, id))
            param->setValueNotifyingHost(param->getValueForText(text));
}

juce::AudioBuffer<float> testSignal()
{
    return noiseBuffer(2, fileSamples, 11, 0.8f);
}

// A host transport playing from hostStartPpq.
struct Transport : juce::AudioPlayHead
{
    std::int64_t done = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(hostBpm);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setIsPlaying(true);
        info.setTimeInSamples(done);
        info.setTimeInSeconds(static_cast<double>(done) / sampleRate);
        const double ppq = hostStartPpq + static_cast<double>(done) * hostBpm / (60.0 * sampleRate);
        info.setPpqPosition(ppq);
        info.setPpqPositionOfLastBarStart(4.0 * std::floor(ppq / 4.0));
        return info;
    }
};

juce::AudioBuffer<float> processFile(juce::AudioPluginInstance& p, Transport& transport)
{
    auto audio = testSignal();
    p.setPlayHead(&transport);
    p.setNonRealtime(true);
    p.prepareToPlay(sampleRate, blockSize);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block(2, blockSize);
    for (int start = 0; start < fileSamples; start += blockSize)
    {
        const int n = std::min(blockSize, fileSamples - start);
        block.setSize(2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            block.copyFrom(c, 0, audio, c, start, n);
        p.processBlock(block, midi);
        for (int c = 0; c < 2; ++c)
            audio.copyFrom(c, start, block, c, 0, n);
        transport.done += n;
    }
    p.releaseResources();
    p.setPlayHead(nullptr);
    return audio;
}

juce::File workFile(const juce::String& name)
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile("quarn_host_" + juce::Uuid().toString() + "_" + name);
}

// Runs quarn-render over the same signal with the same settings; empty on failure.
juce::AudioBuffer<float> render(const juce::String& renderer, const juce::StringArray& hostArgs)
{
    const auto in = workFile("in.wav");
    const auto out = workFile("out.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(in), sampleRate, 2, 32, {}, 0));
        const auto signal = testSignal();
        writer->writeFromAudioSampleBuffer(signal, 0, signal.getNumSamples());
    }
    juce::StringArray command{renderer, "--block", juce::String(blockSize)};
    for (const auto& [id, text] : renderSettings)
        command.addArray({"--" + juce::String(id), text});
    command.addArray(hostArgs);
    command.addArray({in.getFullPathName(), out.getFullPathName()});

    juce::ChildProcess process;
    juce::AudioBuffer<float> result;
    if (process.start(command))
    {
        const auto output = process.readAllProcessOutput();
        if (process.getExitCode() != 0)
            std::printf("renderer: %s\n", output.toRawUTF8());
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        if (std::unique_ptr<juce::AudioFormatReader> reader{formats.createReaderFor(out)})
        {
            result.setSize(static_cast<int>(reader->numChannels),
                           static_cast<int>(reader->lengthInSamples));
            reader->read(&result, 0, result.getNumSamples(), 0, true, true);
        }
    }
    in.deleteFile();
    out.deleteFile();
    return result;
}

float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return INFINITY;
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max(worst, std::abs(a.getSample(c, i) - b.getSample(c, i)));
    return worst;
}

float numberIn(const juce::String& text)
{
    return text.retainCharacters("0123456789.-").getFloatValue();
}

void checkParameters(Host& host)
{
    auto p = host.load();
    if (p == nullptr)
        return;
    check(p->getName() == "Tessoly QUARN", "name is \"Tessoly QUARN\" (" + p->getName() + ")");
    const auto description = p->getPluginDescription();
    check(description.manufacturerName == "Tessoly",
          "manufacturer is Tessoly (" + description.manufacturerName + ")");
    check(description.version == "0.1.0", "version is 0.1.0 (" + description.version + ")");
    check(!description.isInstrument && p->getTotalNumInputChannels() == 2 &&
              p->getTotalNumOutputChannels() == 2 && !p->acceptsMidi() && !p->producesMidi(),
          "a stereo effect without MIDI");
    const auto params = ourParameters(*p);
    check(params.size() == 9, "nine parameters (" + juce::String(params.size()) + ")");
    for (int i = 0; i < 9 && i < params.size(); ++i)
    {
        const auto& e = expectedParameters[i];
        auto* param = params[i];
        const auto where = juce::String(i) + " " + e.id + ": ";
        const auto id = parameterId(param);
        check(param->getName(64) == e.name, where + "name \"" + param->getName(64) + "\"");
        check(id == expectedId(e.id), where + "identifier " + id);
        check(param->isAutomatable(), where + "automatable");

        const auto low = param->getText(0.0f, 64);
        const auto high = param->getText(1.0f, 64);
        const auto fallback = param->getText(param->getDefaultValue(), 64);
        if (juce::String(e.id) == "shape" || juce::String(e.id) == "rate")
        {
            const auto& names = juce::String(e.id) == "shape" ? shapeNames : rateNames;
            check(low == names[0] && high == names[names.size() - 1],
                  where + "choices " + low + " .. " + high);
            check(param->getNumSteps() == names.size(),
                  where + juce::String(param->getNumSteps()) + " steps");
            for (int k = 0; k < names.size(); ++k)
            {
                const auto text = param->getText(param->getValueForText(names[k]), 64);
                check(text == names[k],
                      where + "choice \"" + names[k] + "\" reads back as \"" + text + "\"");
            }
            check(fallback == e.defaultText, where + "default " + fallback);
        }
        else if (juce::String(e.id) == "host")
        {
            check(param->isBoolean() || param->getNumSteps() == 2, where + "a switch");
            check(param->getDefaultValue() == 1.0f, where + "default on");
        }
        else
        {
            check(numberIn(low) == e.minimum && numberIn(high) == e.maximum,
                  where + "range " + low + " .. " + high);
            check(std::abs(numberIn(fallback) - juce::String(e.defaultText).getFloatValue()) <
                      1e-4f,
                  where + "default " + fallback);
        }
    }

    // Typed into a host's own field for the parameter, as people write numbers: with a decimal
    // comma ("0,5" once set MIX to 0, the dry signal), and a cutoff in kilohertz, as the editor
    // takes it.
    struct Typed
    {
        const char* id;
        const char* text;
        float plain;
    };
    const Typed typed[]{
        {"mix", "0,5", 0.5f},         {"volume", "0,37", 0.37f},      {"tempo", "97,5", 97.5f},
        {"tempo", "97.5", 97.5f},     {"cutoff", "2,5 kHz", 2500.0f}, {"cutoff", "4.5k", 4500.0f},
        {"cutoff", "800 Hz", 800.0f}, {"cutoff", "1000", 1000.0f},
    };
    for (const auto& t : typed)
        if (auto* param = parameter(*p, t.id))
        {
            const auto text = param->getText(param->getValueForText(t.text), 64);
            check(std::abs(numberIn(text) - t.plain) < 1e-3f,
                  juce::String(t.id) + ": \"" + t.text + "\" typed reads back as " + text);
        }
}

void checkRender(Host& host, const juce::String& renderer)
{
    auto p = host.load();
    if (p == nullptr)
        return;
    applySettings(*p);
    Transport transport;
    const auto hosted = processFile(*p, transport);
    const auto rendered = render(
        renderer, {"--host-bpm", juce::String(hostBpm), "--start-ppq", juce::String(hostStartPpq)});
    check(rendered.getNumSamples() == fileSamples, "the renderer ran");
    check(sameSamples(hosted, rendered),
          host.format +
              " output is bit-identical to quarn-render's with the same transport "
              "(largest difference " +
              juce::String(maxDifference(hosted, rendered)) + ")");
}

// Some formats carry parameter changes in the blocks the plug-in runs, both ways: the host's
// changes reach the plug-in, and a restored state's values reach the host, only then.
void runSilence(juce::AudioPluginInstance& p)
{
    juce::AudioBuffer<float> silence(2, blockSize);
    juce::MidiBuffer midi;
    p.prepareToPlay(sampleRate, blockSize);
    for (int i = 0; i < 4; ++i)
    {
        silence.clear();
        p.processBlock(silence, midi);
    }
    p.releaseResources();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
}

void checkState(Host& host)
{
    auto first = host.load();
    auto second = host.load();
    if (first == nullptr || second == nullptr)
        return;
    applySettings(*first);
    runSilence(*first);
    juce::MemoryBlock state;
    first->getStateInformation(state);
    check(state.getSize() > 0, "state saved (" + juce::String(state.getSize()) + " bytes)");
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    runSilence(*second);
    for (const auto& [id, text] : renderSettings)
    {
        auto* a = parameter(*first, id);
        auto* b = parameter(*second, id);
        if (a == nullptr || b == nullptr)
            continue;
        const auto restored = b->getText(b->getValue(), 64);
        check(std::abs(a->getValue() - b->getValue()) < 1e-6f,
              juce::String(id) + " restored in another instance as " + restored + " (set to " +
                  text + ")");
    }
    check(parameter(*second, "shape") != nullptr &&
              parameter(*second, "shape")->getText(parameter(*second, "shape")->getValue(), 64) ==
                  "GATE",
          "restored shape reads GATE");

    // The framework's own data follows the plug-in's block: its bypass switch, then the data's
    // length and a marker.
    const auto hostState =
        [](const juce::MemoryBlock& plugin, const juce::MemoryBlock& own, juce::int64 ownLength)
    {
        juce::MemoryOutputStream block;
        block << plugin;
        block.writeInt64(0);
        block << own;
        block.writeInt64(ownLength);
        block << "JUCEPrivateData";
        juce::XmlElement state("VST3PluginState");
        state.createNewChildElement("IComponent")
            ->addTextElement(block.getMemoryBlock().toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary(state, result);
        return result;
    };
    const auto unchanged = [&]
    {
        bool same = true;
        for (const auto& [id, text] : renderSettings)
            if (auto* a = parameter(*first, id))
                same = same && std::abs(a->getValue() - parameter(*second, id)->getValue()) < 1e-6f;
        return same;
    };
    auto* bypass = second->getBypassParameter();
    check(bypass != nullptr, "the host sees a bypass switch");
    if (bypass == nullptr)
        return;

    // Switched off, saved and restored: it comes back off, then on again with the state before.
    first->getBypassParameter()->setValueNotifyingHost(1.0f);
    juce::MemoryBlock bypassedState;
    first->getStateInformation(bypassedState);
    second->setStateInformation(bypassedState.getData(), static_cast<int>(bypassedState.getSize()));
    const bool restoredOff = bypass->getValue() == 1.0f;
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    check(restoredOff && bypass->getValue() == 0.0f && unchanged(),
          "the bypass switch is restored with the state, off and on");

    // Damaged sessions, each refused without reading outside the block or hanging the host.
    struct Damage
    {
        const char* what;
        juce::MemoryBlock own;
        juce::int64 ownLength;
    };
    // A tree that asks for 2^31 - 1 properties (read one by one, they took a minute).
    const unsigned char countless[] = {'X', 0, 4, 0xff, 0xff, 0xff, 0x7f};
    const std::vector<Damage> damages{
        {"the framework's data runs far past the block's start", {}, 0x10000000},
        {"the framework's data runs 4096 bytes past the block's start", {}, 0x1000},
        {"the framework's data runs a byte past the block's start", {}, 1},
        {"the framework's data asks for 2^31 properties",
         juce::MemoryBlock(countless, sizeof countless), juce::int64{sizeof countless}},
    };
    for (const auto& damage : damages)
    {
        const auto damaged = hostState({}, damage.own, damage.ownLength);
        second->setStateInformation(damaged.getData(), static_cast<int>(damaged.getSize()));
        runSilence(*second);
        check(unchanged(), juce::String("refused: ") + damage.what + "; every value is as it was");
    }
}

// An application built on the framework installs an X error handler that ignores errors (a
// window without a window manager draws some); this console host must do the same itself.
void ignoreXErrors()
{
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (auto* x11 = dlopen("libX11.so.6", RTLD_LAZY))
        if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler")))
            set([](void*, void*) { return 0; });
}

// Runs the message loop just until everything posted so far has been delivered: messages run in
// order, so once a marker posted now has run, so has every message posted before it. A timed run
// alone is not enough on a loaded machine.
void deliverPostedMessages()
{
    for (int round = 0; round < 3; ++round)
    {
        auto delivered = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([delivered] { delivered->store(true); });
        while (!delivered->load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
    }
}

// The plug-in's own values inside a state the framework's VST3 host saved, by identifier: the
// host keeps the component's state as base64 text, and the wrapper puts the plug-in's block first.
std::map<juce::String, juce::String> savedValues(const juce::MemoryBlock& hostState)
{
    std::map<juce::String, juce::String> result;
    const auto outer = juce::AudioProcessor::getXmlFromBinary(
        hostState.getData(), static_cast<int>(hostState.getSize()));
    const auto* component = outer != nullptr ? outer->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock block;
    if (component == nullptr || !block.fromBase64Encoding(component->getAllSubText()))
        return result;
    if (const auto ours = juce::AudioProcessor::getXmlFromBinary(block.getData(),
                                                                 static_cast<int>(block.getSize())))
        for (const auto* child : ours->getChildIterator())
            result[child->getStringAttribute("id")] = child->getStringAttribute("value");
    return result;
}

// What a host must read for a saved value: the plug-in's own normalised form of it, asked by text.
float normalisedForm(juce::AudioProcessorParameter& param, const char* id,
                     const juce::String& value)
{
    const juce::String name(id);
    if (name == "shape" || name == "rate")
        return param.getValueForText(
            (name == "shape" ? shapeNames : rateNames)[value.getIntValue()]);
    return param.getValueForText(value);
}

void runBlocks(juce::AudioPluginInstance& p, int count)
{
    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < count; ++i)
    {
        block.clear();
        p.processBlock(block, midi);
    }
}

// Hosts may write any normalised value, between the legal ones of a switch or a choice too, and
// restore a state at any moment, with or without blocks run since. Right after the restore and
// from then on, every parameter must read as the saved value's normalised form, exactly.
void checkRestore(Host& host)
{
    auto source = host.load();
    auto target = host.load();
    if (source == nullptr || target == nullptr)
        return;
    constexpr unsigned seed = 20240611;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto between = [&](float low, float high)
    { return low + (high - low) * (0.05f + 0.9f * unit(rng)); };

    struct Saved
    {
        juce::MemoryBlock block;
        std::array<float, 9> expected{};
    };
    std::vector<Saved> states(2);
    const auto sourceParams = ourParameters(*source);
    const auto targetParams = ourParameters(*target);
    if (sourceParams.size() != 9 || targetParams.size() != 9)
    {
        check(false, "nine parameters to restore");
        return;
    }
    for (std::size_t s = 0; s < states.size(); ++s)
    {
        auto& state = states[s];
        // Saved from values left anywhere too; the switch on in one state, off in the other.
        for (auto* param : sourceParams)
            param->setValue(unit(rng));
        parameter(*source, "host")->setValue(s == 0 ? between(0.5f, 1.0f) : between(0.0f, 0.5f));
        runSilence(*source);
        source->getStateInformation(state.block);
        const auto values = savedValues(state.block);
        check(values.size() == 9, "the saved state holds nine values");
        for (int i = 0; i < 9; ++i)
        {
            const auto* id = expectedParameters[i].id;
            const auto found = values.find(id);
            state.expected[static_cast<std::size_t>(i)] =
                found != values.end() ? normalisedForm(*sourceParams[i], id, found->second) : -1.0f;
        }
    }

    constexpr int rounds = 40;
    int wrong = 0;
    target->prepareToPlay(sampleRate, blockSize);
    for (int round = 0; round < rounds; ++round)
    {
        const auto& state = states[rng() % states.size()];
        for (int i = 0; i < 9; ++i)
        {
            const juce::String id(expectedParameters[i].id);
            const float restored = state.expected[static_cast<std::size_t>(i)];
            float value = unit(rng);
            if (id == "host")
                // The same meaning as the restored value in half the rounds: the framework then
                // leaves the parameter alone.
                value = (restored >= 0.5f) == (round % 2 == 0) ? between(0.5f, 1.0f)
                                                               : between(0.0f, 0.5f);
            else if (id == "shape" || id == "rate")
            {
                // Strictly between two neighbouring choices.
                const int steps = (id == "shape" ? shapeNames : rateNames).size() - 1;
                const auto below = static_cast<float>(rng() % static_cast<unsigned>(steps));
                value = between(below, below + 1.0f) / static_cast<float>(steps);
            }
            targetParams[i]->setValue(value);
        }
        if (rng() % 2 == 0)
            runBlocks(*target, 1 + static_cast<int>(rng() % 3));
        target->setStateInformation(state.block.getData(), static_cast<int>(state.block.getSize()));

        for (const bool afterBlocks : {false, true})
        {
            if (afterBlocks)
            {
                runBlocks(*target, 2);
                deliverPostedMessages();
            }
            for (int i = 0; i < 9; ++i)
            {
                const float read = targetParams[i]->getValue();
                const float expected = state.expected[static_cast<std::size_t>(i)];
                if (read == expected)
                    continue;
                if (++wrong <= 10)
                    std::printf("seed %u round %d%s: %s reads %.9g, restored %.9g\n", seed, round,
                                afterBlocks ? " after blocks" : "", expectedParameters[i].id,
                                static_cast<double>(read), static_cast<double>(expected));
            }
        }
    }
    target->releaseResources();
    check(wrong == 0, juce::String(rounds) +
                          " restores over values left anywhere: every parameter reads the restored "
                          "value exactly (" +
                          juce::String(wrong) + " readings differ)");
}

// What the framework's own plug-in wrappers allocate on the audio thread around our processBlock,
// which itself allocates nothing (see the processor's real-time tests).
struct KnownAllocations
{
    std::size_t perCall = 0;
    std::size_t perLongerBlock = 0; // per call longer than the call before
    std::size_t perThread = 0;
};

KnownAllocations frameworkAllocations(const juce::String& format)
{
    if (format == "vst3")
        // Per call: ClientBufferMapperData::setUpInputChannels (juce_audio_processors/format_types/
        // juce_VST3Common.h:693, `const auto mapping = map[busIndex];`) copies each input bus's
        // channel map, whose channel index table is a std::vector: 4 bytes a channel, freed at
        // once. Per thread: the wrapper's one thread-local (juce_VST3_Wrapper.cpp:709,
        // inParameterChangedCallback); the C library allocates a loaded module's thread-local
        // block on its first use in each thread, here the first call that carries a change.
        return {1, 0, 1};
    return {};
}

// The plug-in runs on an audio thread of its own, as in any host, under automation and a rolling
// transport; every allocation inside each of its process calls is counted, and put down to the
// plug-in when its code is on the allocating stack.
// With the editor open, the message thread runs beside the audio thread, as in any host, and
// the editor follows the automation.
void checkAllocations(Host& host, bool withEditor)
{
    if (!HostAllocations::available())
    {
        std::printf("allocations are not counted in a sanitizer build\n");
        return;
    }
    auto p = host.load();
    if (p == nullptr)
        return;
    check(HostAllocations::attributeTo(juce::File(host.path).getFileName().toStdString() + "/"),
          "the plug-in's code is found in memory");
    // Saving a state allocates inside the plug-in: proof that its calls reach the counter.
    {
        juce::MemoryBlock state;
        HostAllocations::arm();
        p->getStateInformation(state);
        const auto saving = HostAllocations::disarm();
        HostAllocations::takeSeen();
        check(saving.plugIn > 0, "allocations inside the plug-in are seen (" +
                                     juce::String(saving.plugIn) + " while it saves its state)");
    }
    const auto params = ourParameters(*p);
    Transport transport;
    p->setPlayHead(&transport);
    p->prepareToPlay(sampleRate, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (withEditor)
    {
        ignoreXErrors();
        editor.reset(p->createEditorIfNeeded());
        check(editor != nullptr, "the editor opens");
        if (editor == nullptr)
            return;
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible(true);
        deliverPostedMessages();
    }

    constexpr int blocks = 4000;
    HostAllocations::Count allocations;
    std::size_t longerBlocks = 0;
    std::atomic<bool> finished{false};
    std::thread audio(
        [&]
        {
            std::mt19937 rng(3);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            juce::AudioBuffer<float> block(2, blockSize);
            juce::MidiBuffer midi;
            int last = blockSize;
            for (int b = 0; b < blocks; ++b)
            {
                // The host sends these with the next call.
                for (int k = 0; k < 3; ++k)
                    params[static_cast<int>(rng() % static_cast<unsigned>(params.size()))]
                        ->setValue(unit(rng));
                const int n = 1 + static_cast<int>(rng() % blockSize);
                longerBlocks += n > last ? 1 : 0;
                last = n;
                block.setSize(2, n, false, false, true);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        block.setSample(c, i, unit(rng) * 2.0f - 1.0f);

                HostAllocations::arm();
                p->processBlock(block, midi);
                const auto counted = HostAllocations::disarm();
                allocations.plugIn += counted.plugIn;
                allocations.host += counted.host;
                transport.done += n;
                // Time for the editor's ticks between blocks, as in real time.
                if (withEditor)
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            finished = true;
        });
    while (withEditor && !finished.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    audio.join();
    editor.reset();
    p->releaseResources();
    p->setPlayHead(nullptr);

    for (const auto& seen : HostAllocations::takeSeen())
    {
        std::printf("%zu bytes allocated by the %s from:\n", seen.bytes,
                    seen.plugIn ? "plug-in" : "host");
        for (const auto& frame : seen.frames)
            std::printf("    %s\n", frame.c_str());
    }
    const auto framework = frameworkAllocations(host.format);
    const auto known =
        framework.perCall * blocks + framework.perLongerBlock * longerBlocks + framework.perThread;
    std::printf("%s, %d process calls: %zu allocations by the plug-in, %zu by the host\n",
                host.format.toRawUTF8(), blocks, allocations.plugIn, allocations.host);
    check(allocations.plugIn <= known, "the plug-in allocates no more than the framework's known " +
                                           juce::String(known) + " times (" +
                                           juce::String(allocations.plugIn) + ")");
}

void checkEditor(Host& host)
{
    ignoreXErrors();
    auto p = host.load();
    if (p == nullptr)
        return;
    check(p->hasEditor(), "has an editor");
    p->prepareToPlay(sampleRate, blockSize);

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> block(2, blockSize);
            juce::MidiBuffer midi;
            float t = 0.0f;
            while (running.load())
            {
                for (int i = 0; i < blockSize; ++i, t += 1.0f)
                    block.setSample(0, i, std::sin(t * 0.05f)),
                        block.setSample(1, i, std::sin(t * 0.07f));
                {
                    const juce::ScopedLock lock(p->getCallbackLock());
                    p->processBlock(block, midi);
                }
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        if (!std::isfinite(block.getSample(c, i)))
                            finite = false;
                blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

    constexpr int openings = 6;
    int opened = 0;
    for (int i = 0; i < openings; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditorIfNeeded());
        if (editor == nullptr)
            continue;
        ++opened;
        editor->setOpaque(true);
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible(true);
        check(editor->getWidth() > 0 && editor->getHeight() > 0,
              "editor " + juce::String(i + 1) + " is " + juce::String(editor->getWidth()) + " x " +
                  juce::String(editor->getHeight()));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(150);
        // The framework's X11 embedding of a plug-in's window (used for LV2 UIs) answers a
        // configure event with a message bound to itself, so deliver those before it goes.
        editor->setVisible(false);
        editor->removeFromDesktop();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        deliverPostedMessages();
        editor.reset();
        check(p->getActiveEditor() == nullptr, "editor " + juce::String(i + 1) + " closed");
    }
    const int before = blocks.load();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    running = false;
    audio.join();
    p->releaseResources();
    check(opened == openings, "opened and closed the editor " + juce::String(opened) + " times");
    check(blocks.load() > before && before > 0,
          "audio kept running throughout (" + juce::String(blocks.load()) + " blocks)");
    check(finite.load(), "audio stayed finite");
}

// Two editors open in one host, which gives every plug-in window the same run loop: closing
// either leaves the other answering clicks, as the X server delivers them.
void checkEditors(Host& host)
{
    ignoreXErrors();
    std::array<std::unique_ptr<juce::AudioPluginInstance>, 2> plugIns{host.load(), host.load()};
    if (plugIns[0] == nullptr || plugIns[1] == nullptr)
        return;
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        check(false, "the X display opens");
        return;
    }
    // Shape button N's centre in the editor's fixed layout. The second editor sits below and to
    // the right of the first, inside a 1280 x 1024 screen, clear of the first one's buttons.
    const auto shapeButton = [](int shape) { return juce::Point<int>(28 + 112 * shape + 52, 300); };
    const juce::Point<int> secondEditor{560, 434};
    const auto click = [&](int editor, int shape)
    {
        const auto at = shapeButton(shape) + secondEditor * editor;
        XTestFakeMotionEvent(display, -1, at.x, at.y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    };
    const auto shapeText = [&](int plugIn)
    {
        auto* shape = parameter(*plugIns[static_cast<std::size_t>(plugIn)], "shape");
        return shape->getText(shape->getValue(), 64);
    };
    // Runs the host's loop until the plug-in shows the shape, or gives up after two seconds.
    const auto reaches = [&](int plugIn, const juce::String& name)
    {
        for (int i = 0; i < 200 && shapeText(plugIn) != name; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        return shapeText(plugIn) == name;
    };

    // Per round: the shapes clicked in the two editors, then in the one left open; each differs
    // from what that plug-in holds before.
    struct Round
    {
        int first, second, after;
    };
    constexpr std::array<Round, 2> rounds{Round{4, 1, 3}, Round{2, 5, 0}};
    const auto name = [](int shape) { return shapeNames[shape]; };
    for (int closing = 0; closing < 2; ++closing)
    {
        const auto& round = rounds[static_cast<std::size_t>(closing)];
        const int staying = 1 - closing;
        std::array<std::unique_ptr<juce::AudioProcessorEditor>, 2> editors;
        for (int i = 0; i < 2; ++i)
        {
            editors[static_cast<std::size_t>(i)].reset(
                plugIns[static_cast<std::size_t>(i)]->createEditorIfNeeded());
            auto& editor = *editors[static_cast<std::size_t>(i)];
            editor.setOpaque(true);
            editor.addToDesktop(0);
            editor.setTopLeftPosition(secondEditor * i);
            editor.setVisible(true);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
        click(0, round.first);
        click(1, round.second);
        const bool both = reaches(0, name(round.first)) && reaches(1, name(round.second));
        check(both,
              "each of two editors sets its own plug-in: " + shapeText(0) + ", " + shapeText(1));

        editors[static_cast<std::size_t>(closing)] = nullptr;
        deliverPostedMessages();
        click(staying, round.after);
        const bool answered = reaches(staying, name(round.after));
        check(answered, "editor " + juce::String(staying + 1) + " answers a click after editor " +
                            juce::String(closing + 1) + " closed: " + shapeText(staying));
        const int kept = closing == 0 ? round.first : round.second;
        check(shapeText(closing) == name(kept),
              "the closed editor's plug-in kept its shape: " + shapeText(closing));
        editors[static_cast<std::size_t>(staying)] = nullptr;
        deliverPostedMessages();
    }
    XCloseDisplay(display);
}

juce::PropertiesFile settingsFile(const juce::String& path)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return juce::PropertiesFile(juce::File(path), options);
}

int putState(const juce::String& settingsPath, const juce::String& statePath)
{
    juce::MemoryBlock data;
    if (!juce::File(statePath).loadFileAsData(data))
        return 1;
    auto settings = settingsFile(settingsPath);
    settings.setValue("filterState", data.toBase64Encoding());
    return settings.save() ? 0 : 1;
}

int showState(const juce::String& settingsPath)
{
    auto settings = settingsFile(settingsPath);
    juce::MemoryBlock data;
    if (!data.fromBase64Encoding(settings.getValue("filterState")) || data.getSize() == 0)
    {
        std::printf("no state\n");
        return 1;
    }
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary(data.getData(),
                                                                static_cast<int>(data.getSize())))
    {
        for (auto* child : xml->getChildIterator())
            std::printf("%s=%s\n", child->getStringAttribute("id").toRawUTF8(),
                        child->getStringAttribute("value").toRawUTF8());
        return 0;
    }
    std::printf("undecodable state\n");
    return 1;
}
// The windows on the display whose owner set _NET_WM_PID to pid.
std::vector<Window> windowsOf(Display* display, long pid)
{
    std::vector<Window> result;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return result;
    std::vector<Window> pending{DefaultRootWindow(display)};
    while (!pending.empty())
    {
        const Window w = pending.back();
        pending.pop_back();
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &remaining, &data) == Success &&
            data != nullptr)
        {
            if (count == 1 && format == 32 && *reinterpret_cast<long*>(data) == pid)
                result.push_back(w);
            XFree(data);
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int numChildren = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &numChildren) != 0)
        {
            pending.insert(pending.end(), children, children + numChildren);
            if (children != nullptr)
                XFree(children);
        }
    }
    return result;
}

int windowCommand(const juce::String& command, long pid)
{
    Display* display = quarn::test::openDisplayPatiently();
    if (display == nullptr)
        return 2;
    // The framework takes these atoms only if they exist when it starts, and a bare display
    // without a window manager may lack them; "hold" creates them and keeps them alive (a
    // display forgets its atoms when its last client leaves) until it is stopped.
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSync(display, False);
    if (command == "hold")
    {
        std::printf("holding\n");
        std::fflush(stdout);
        for (;;)
            pause();
    }
    const auto windows = windowsOf(display, pid);
    if (command == "close")
    {
        // What a window manager sends when the user clicks a window's close button.
        for (const auto w : windows)
        {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = w;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, w, False, NoEventMask, &event);
        }
        XFlush(display);
    }
    else
    {
        for (const auto w : windows)
        {
            char* name = nullptr;
            XFetchName(display, w, &name);
            XWindowAttributes attributes{};
            XGetWindowAttributes(display, w, &attributes);
            std::printf("0x%lx %dx%d %s%s\n", static_cast<unsigned long>(w), attributes.width,
                        attributes.height, name != nullptr ? name : "(no name)",
                        attributes.map_state == IsViewable ? "" : " (hidden)");
            if (name != nullptr)
                XFree(name);
        }
    }
    bool anyShown = false;
    for (const auto w : windows)
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, w, &attributes);
        anyShown = anyShown || attributes.map_state == IsViewable;
    }
    XCloseDisplay(display);
    return anyShown ? 0 : 1;
}

// A crash in a check leaves its stack in the test log, with each frame's binary and offset
// (addr2line reads them), where a bare "segmentation fault" would tell nothing.
void reportCrash(int signalNumber)
{
    static constexpr char header[] = "\ncrashed; stack:\n";
    [[maybe_unused]] const auto written = write(STDERR_FILENO, header, sizeof header - 1);
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}
} // namespace

int main(int argc, char** argv)
{
    // Lines reach the log as they are printed, so a crash shows how far the check got.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
#if !QUARN_SANITIZED // a sanitizer's own report says more
    // backtrace() loads its unwinder on first use: not inside the handler.
    void* warmUp[1];
    backtrace(warmUp, 1);
    for (const int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        std::signal(crash, reportCrash);
#endif
    // A plug-in's own copy of the framework may talk to the display from its message thread.
    // Applications built on the framework make Xlib thread-safe first; this console host must
    // do it itself, before anything opens the display.
    XInitThreads();
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    const bool opensWindows =
        args[0] == "editor" || args[0] == "editors" || args[0] == "allocations-editor";
    if (opensWindows)
    {
        Display* display = quarn::test::openDisplayPatiently();
        if (display == nullptr)
        {
            std::printf("FAIL: no X display answers\n");
            return 1;
        }
        XCloseDisplay(display);
    }
    juce::ScopedJuceInitialiser_GUI framework;
    if (opensWindows && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::printf("FAIL: the framework has no connection to the X display\n");
        return 1;
    }

    if (args[0] == "put-state" && args.size() == 3)
        return putState(args[1], args[2]);
    if (args[0] == "show-state" && args.size() == 2)
        return showState(args[1]);
    if ((args[0] == "windows" || args[0] == "close" || args[0] == "hold") && args.size() == 2)
        return windowCommand(args[0], args[1].getLargeIntValue());
    if (args.size() < 3 || args[1] != "vst3")
    {
        std::fprintf(stderr,
                     "usage: quarn_host parameters|render|state|restore|allocations|editor|editors "
                     "vst3 PLUGIN [RENDERER]\n");
        return 2;
    }

    Host host(args[1],
              juce::File::getCurrentWorkingDirectory().getChildFile(args[2]).getFullPathName());
    const auto& checkName = args[0];
    if (checkName == "parameters")
        checkParameters(host);
    else if (checkName == "render")
        checkRender(host, args[3]);
    else if (checkName == "state")
        checkState(host);
    else if (checkName == "restore")
        checkRestore(host);
    else if (checkName == "allocations")
        checkAllocations(host, false);
    else if (checkName == "allocations-editor")
        checkAllocations(host, true);
    else if (checkName == "editor")
        checkEditor(host);
    else if (checkName == "editors")
        checkEditors(host);
    else
    {
        std::fprintf(stderr, "unknown check %s\n", checkName.toRawUTF8());
        return 2;
    }
    std::printf("%s\n", failures == 0 ? "PASSED" : "FAILED");
    return failures == 0 ? 0 : 1;
}
