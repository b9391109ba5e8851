#include "PluginProcessor.h"
#include "DenormalGuard.h"
#include "PluginEditor.h"
#include "Parameters.h"

#include <cmath>
#include <cstring>

namespace
{
// Truncates toward zero, then clamps; NaN lands on 0.
int clampedIndex(float raw, int last) noexcept
{
    if (!(raw >= 0.0f))
        return 0;
    if (raw >= static_cast<float>(last))
        return last;
    return static_cast<int>(raw);
}

// The framework keeps raw values inside their ranges, but anything holding the atomics can store
// any bits; a NaN or an absurd level would otherwise reach the smoothing and stay there.
float clamped(float raw, const QuarnProcessor::Limits& limits) noexcept
{
    if (!(raw >= limits.start))
        return limits.start;
    return raw > limits.end ? limits.end : raw;
}

// A sequentially consistent store is the dearest step of a short block, and the tempo and the
// lock rarely change: storing the bits a reader already sees would show it nothing new.
template <typename T> void publish(std::atomic<T>& snapshot, T value) noexcept
{
    const T shown = snapshot.load(std::memory_order_relaxed);
    if (std::memcmp(&shown, &value, sizeof value) != 0)
        snapshot.store(value);
}
} // namespace

QuarnProcessor::QuarnProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "QUARN_STATE", layout())
{
    shapeParam = parameters.getRawParameterValue(ParamIds::shape);
    rateParam = parameters.getRawParameterValue(ParamIds::rate);
    volumeParam = parameters.getRawParameterValue(ParamIds::volume);
    panParam = parameters.getRawParameterValue(ParamIds::pan);
    filterParam = parameters.getRawParameterValue(ParamIds::filter);
    cutoffParam = parameters.getRawParameterValue(ParamIds::cutoff);
    mixParam = parameters.getRawParameterValue(ParamIds::mix);
    hostParam = parameters.getRawParameterValue(ParamIds::host);
    tempoParam = parameters.getRawParameterValue(ParamIds::tempo);

    const auto limitsOf = [this](const char* id)
    {
        const auto& range = parameters.getParameter(id)->getNormalisableRange();
        return Limits{range.start, range.end};
    };
    volumeLimits = limitsOf(ParamIds::volume);
    panLimits = limitsOf(ParamIds::pan);
    filterLimits = limitsOf(ParamIds::filter);
    cutoffLimits = limitsOf(ParamIds::cutoff);
    mixLimits = limitsOf(ParamIds::mix);
    tempoLimits = limitsOf(ParamIds::tempo);
}

QuarnProcessor::~QuarnProcessor() = default;

void QuarnProcessor::prepareToPlay(double sampleRate, int)
{
    engine.prepare(sampleRate);
    transport.prepare(sampleRate);
}

void QuarnProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const DenormalGuard noDenormals;

    if (buffer.getNumChannels() <= 0)
        return;

    const int numSamples = buffer.getNumSamples();

    quarn::Settings settings;
    settings.shape = clampedIndex(shapeParam->load(), 5);
    settings.cycleBeats = beats[static_cast<std::size_t>(clampedIndex(rateParam->load(), 7))];
    settings.volume = clamped(volumeParam->load(), volumeLimits);
    settings.pan = clamped(panParam->load(), panLimits);
    settings.filter = clamped(filterParam->load(), filterLimits);
    settings.cutoff = clamped(cutoffParam->load(), cutoffLimits);
    settings.mix = clamped(mixParam->load(), mixLimits);
    settings.bpm = static_cast<double>(clamped(tempoParam->load(), tempoLimits));

    bool locked = false;
    auto* head = hostParam->load() > 0.5f ? getPlayHead() : nullptr;
    if (head != nullptr)
    {
        const auto block = transport.update(head->getPosition(), numSamples, settings.bpm);
        if (block.hasTempo)
            settings.bpm = block.bpm;
        if (block.locked)
        {
            locked = true;
            const double cycles = block.ppq / settings.cycleBeats;
            if (std::isfinite(cycles))
                engine.setPhase(cycles - std::floor(cycles));
        }
    }
    else
    {
        transport.forget();
    }

    float* left = buffer.getWritePointer(0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : left;
    engine.process(left, right, numSamples, settings);

    publish(displayPhase, static_cast<float>(engine.getPhase()));
    publish(displayBpm, static_cast<float>(settings.bpm));
    publish(hostLocked, locked);
}

bool QuarnProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out &&
           (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

juce::AudioProcessorEditor* QuarnProcessor::createEditor()
{
    return new QuarnEditor(*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuarnProcessor();
}
