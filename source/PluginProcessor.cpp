// The framework's X11 declarations, for the handler of a lost display below.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "PluginProcessor.h"
#include "CaughtSignals.h"
#include "Parameters.h"
#include "PluginEditor.h"
#include "State.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#if JUCE_LINUX && JucePlugin_Build_Standalone
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
#endif

namespace
{
// A sequentially consistent store is the dearest step of a short block, and the tempo and the
// lock rarely change: storing the bits a reader already sees would show it nothing new.
template <typename T> void publish(std::atomic<T>& snapshot, T value) noexcept
{
    const T shown = snapshot.load(std::memory_order_relaxed);
    if (std::memcmp(&shown, &value, sizeof value) != 0)
        snapshot.store(value);
}

quarn::TransportReport reportOf(const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    quarn::TransportReport report;
    if (const auto bpm = position.getBpm())
    {
        report.hasTempo = true;
        report.bpm = *bpm;
    }
    report.playing = position.getIsPlaying();
    if (const auto ppq = position.getPpqPosition())
    {
        report.hasPpq = true;
        report.ppq = *ppq;
    }
    return report;
}
// The pipe that carries INT, TERM and HUP to the message thread: a write is all a signal handler
// may safely do.
int signalPipe[2] = {-1, -1};

extern "C" void relaySignal(int signal)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
    std::signal(signal, SIG_DFL); // a second one ends the app at once
}
// The framework's app window places itself on a display and crashes without one (no X server,
// or DISPLAY naming one that is gone). The app is made before its window: a line and status 1
// then, with nothing of the user's yet written.
void requireDisplay()
{
#if JUCE_LINUX
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        return;
    const char* name = std::getenv("DISPLAY");
    // The framework's own choice when DISPLAY is unset or empty.
    std::fprintf(stderr, "tessoly-quarn: cannot open the display %s\n",
                 name != nullptr && *name != '\0' ? name : ":0.0");
    std::fflush(stderr);
    std::_Exit(1);
#endif
}

#if JUCE_LINUX && JucePlugin_Build_Standalone
// The app keeps its state in its settings only as it quits, and a display that goes away (a
// logout ending the X server before the app, a remote session that drops) ended it at once, with
// every change since it started lost. Xlib ends the process when this returns.
extern "C" int keepStateOnLostDisplay(Display*)
{
    if (auto* holder = juce::StandalonePluginHolder::getInstance())
    {
        holder->savePluginState();
        if (auto* file = dynamic_cast<juce::PropertiesFile*>(holder->settings.get()))
            if (!file->saveIfNeeded())
                QuarnState::reportUnsavedSettings(file->getFile());
    }
    return 0;
}
#endif
} // namespace

// The standalone app keeps its state in its settings only when it quits through its window or a
// quit request from the system: Ctrl-C in its terminal, or TERM and HUP from a logout, ended it
// with the state lost. Each becomes such a quit request, on the message thread, which the pipe
// wakes only then: nothing polls while the app idles.
class QuarnProcessor::QuitOnSignal
{
public:
    QuitOnSignal()
    {
#if JUCE_LINUX
        if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        drain();
        juce::LinuxEventLoop::registerFdCallback(
            signalPipe[0],
            [](int)
            {
                drain();
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        caught.emplace(signals, relaySignal);
#endif
    }

    ~QuitOnSignal()
    {
#if JUCE_LINUX
        if (!caught)
            return;
        caught.reset();
        juce::LinuxEventLoop::unregisterFdCallback(signalPipe[0]);
#endif
    }

    QuitOnSignal(const QuitOnSignal&) = delete;
    QuitOnSignal& operator=(const QuitOnSignal&) = delete;

private:
    // The pipe outlives each processor (the app's "Reset to default state" makes a new one):
    // what an old one left unread is no request for the new one.
    static void drain()
    {
        char bytes[64];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0)
        {
        }
    }

    static constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};
    std::optional<CaughtSignals<std::size(signals)>> caught; // while the pipe listens
};

QuarnProcessor::QuarnProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "QUARN_STATE", layout()),
      monoUnsafe(wrapperType == wrapperType_VST3 &&
                 juce::PluginHostType::getHostPath().containsIgnoreCase("ardour"))
{
    for (std::size_t i = 0; i < quarn::numParams; ++i)
        rawValues[i] = parameters.getRawParameterValue(quarn::params[i].id);
    if (wrapperType == wrapperType_Standalone)
    {
        requireDisplay();
#if JUCE_LINUX && JucePlugin_Build_Standalone
        juce::X11Symbols::getInstance()->xSetIOErrorHandler(keepStateOnLostDisplay);
#endif
        quitOnSignal = std::make_unique<QuitOnSignal>();
    }
}

QuarnProcessor::~QuarnProcessor() = default;

void QuarnProcessor::prepareToPlay(double sampleRate, int)
{
    effect.prepare(sampleRate);
}

void QuarnProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    run(buffer, false);
}

void QuarnProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    run(buffer, true);
}

void QuarnProcessor::run(juce::AudioBuffer<float>& buffer, bool bypassed)
{
    if (buffer.getNumChannels() <= 0)
        return;

    quarn::ParamValues values;
    for (std::size_t i = 0; i < quarn::numParams; ++i)
        values[i] = rawValues[i]->load();
    if (bypassed)
        values = quarn::Effect::bypassed(values);

    // The host is asked only when its transport will be followed.
    quarn::HostView host;
    quarn::TransportReport report;
    if (quarn::Effect::followsHost(values))
    {
        if (auto* head = getPlayHead())
        {
            host.present = true;
            if (const auto position = head->getPosition())
            {
                report = reportOf(*position);
                host.report = &report;
            }
        }
    }

    float* left = buffer.getWritePointer(0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : left;
    const auto shown = effect.process(left, right, buffer.getNumSamples(), values, host);

    publish(displayPhase, shown.phase);
    publish(displayBpm, shown.bpm);
    publish(hostLocked, shown.locked);
}

bool QuarnProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (in == juce::AudioChannelSet::stereo() ||
                         (in == juce::AudioChannelSet::mono() && !monoUnsafe));
}

void QuarnProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // The values go into the text as the state writes them, not as the framework's tree would:
    // its text of a number follows the process's global locale, which a host may have set to one
    // with a decimal comma.
    auto tree = parameters.copyState();
    for (auto child : tree)
        if (const auto& value = child.getProperty("value"); value.isDouble())
            child.setProperty("value",
                              QuarnState::valueText(static_cast<float>(static_cast<double>(value))),
                              nullptr);
    if (const auto xml = tree.createXml())
        destData = QuarnState::encode(*xml);
}

void QuarnProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (sizeInBytes < 1)
        return;
    const auto accepted = QuarnState::read(data, static_cast<std::size_t>(sizeInBytes));
    if (!accepted)
        return;

    // The validated numbers replace the texts: strtod takes forms (hexadecimal, for one) that the
    // framework's own reader turns into a different number, and that reader overflows a signed int
    // on an exponent of ten digits or more ("0e9999999999" is a valid zero). Each is the value the
    // parameter will hold, so that a save writes that value: the framework's tree keeps a number
    // that leaves the parameter where it was ("1234.4" loaded over 1234 was saved again as such).
    auto tree = juce::ValueTree::fromXml(*accepted->xml);
    for (auto child : tree)
    {
        const auto index = quarn::findParam(child.getProperty("id").toString().toRawUTF8());
        if (index < quarn::numParams)
            child.setProperty("value",
                              quarn::legalValue(quarn::params[index],
                                                static_cast<float>(accepted->values[index])),
                              nullptr);
    }
    parameters.replaceState(tree);

    // The framework leaves a parameter alone when the restored value means what it holds: a
    // switch a host left at 0.67 stays there, and a host that wrote 0.45 to a choice is never told
    // that it reads 0.4. Each parameter takes the exact normalised form of its value, and the host
    // hears of every one.
    for (std::size_t i = 0; i < quarn::numParams; ++i)
    {
        auto* parameter = parameters.getParameter(quarn::params[i].id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(rawValues[i]->load()));
    }
}

juce::AudioProcessorEditor* QuarnProcessor::createEditor()
{
    return new QuarnEditor(*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuarnProcessor();
}
