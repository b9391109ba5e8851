#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "Parameters.h"

#include <cmath>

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
    juce::ScopedNoDenormals noDenormals;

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
    auto* playHead = hostParam->load() > 0.5f ? getPlayHead() : nullptr;
    if (playHead != nullptr)
    {
        const auto block = transport.update(playHead->getPosition(), numSamples, settings.bpm);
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

    displayPhase.store(static_cast<float>(engine.getPhase()));
    displayBpm.store(static_cast<float>(settings.bpm));
    hostLocked.store(locked);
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
