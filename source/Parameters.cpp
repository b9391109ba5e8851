#include "Parameters.h"
#include "NumberText.h"
#include "PluginProcessor.h"

#include <cmath>

namespace
{
// A switch has no in-between values: whatever a host writes reads back as off or on, so a value
// it saved and one it reads after a restore can never disagree. (The framework's own switch keeps
// the host's number as written.) Its state lives here: read it through getValue() or the raw
// value, never through the base class's get().
class Switch final : public juce::AudioParameterBool
{
public:
    Switch(const juce::ParameterID& id, const juce::String& displayName, bool defaultValue)
        : juce::AudioParameterBool(id, displayName, defaultValue), state(defaultValue ? 1.0f : 0.0f)
    {
    }

private:
    float getValue() const override { return state.load(); }
    void setValue(float newValue) override
    {
        state.store(newValue >= 0.5f ? 1.0f : 0.0f);
        valueChanged(newValue >= 0.5f);
    }

    std::atomic<float> state;
};

// A number as people type it into a host's field or the editor's box: with a decimal comma as
// often as a point ("0,5" read as 0 set MIX to the dry signal), and a cutoff in kilohertz as its
// range reads, "40 Hz to 20 kHz" ("5 kHz" was 5 Hz, held at 40).
float plainFromText(const juce::String& text, quarn::ParamUnit unit)
{
    static constexpr float kilo = 1000.0f;
    const auto number = text.replaceCharacter(',', '.');
    const auto unitText = number.trim().trimCharactersAtStart("0123456789.+-eE").trimStart();
    const bool inKilohertz = unit == quarn::ParamUnit::hertz && unitText.startsWithIgnoreCase("k");
    return number.getFloatValue() * (inKilohertz ? kilo : 1.0f);
}

// The decimals the framework shows of a value on a step: none on whole steps, else as many as
// the step has, up to seven.
int decimalsOf(float step)
{
    static constexpr int mostDecimals = 7;
    if (step == 0.0f)
        return mostDecimals;
    if (juce::approximatelyEqual(std::abs(step - std::floor(step)), 0.0f))
        return 0;
    int decimals = mostDecimals;
    for (auto digits = std::abs(juce::roundToInt(step * std::pow(10.0, mostDecimals)));
         digits % 10 == 0 && decimals > 0; digits /= 10)
        --decimals;
    return decimals;
}

template <std::size_t n> juce::StringArray namesOf(const std::array<const char*, n>& names)
{
    return juce::StringArray(names.data(), static_cast<int>(n));
}

std::unique_ptr<juce::RangedAudioParameter> parameterFor(const quarn::ParamInfo& info)
{
    const juce::ParameterID id{info.id, 0};
    switch (info.kind)
    {
    case quarn::ParamKind::choice:
        return std::make_unique<juce::AudioParameterChoice>(
            id, info.name, juce::StringArray(info.choices, info.numChoices),
            static_cast<int>(info.defaultValue));
    case quarn::ParamKind::toggle:
        return std::make_unique<Switch>(id, info.name, info.defaultValue > 0.5f);
    case quarn::ParamKind::continuous:
        break;
    }
    return std::make_unique<juce::AudioParameterFloat>(
        id, info.name,
        juce::NormalisableRange<float>(info.start, info.end, info.step, info.skew, false),
        info.defaultValue,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction(
                [decimals = decimalsOf(info.step)](float value, int length)
                {
                    const auto text = numberText(value, decimals);
                    return length > 0 ? text.substring(0, length) : text;
                })
            .withValueFromStringFunction([unit = info.unit](const juce::String& text)
                                         { return plainFromText(text, unit); }));
}
} // namespace

const juce::StringArray shapes = namesOf(quarn::shapeNames);
const juce::StringArray rates = namesOf(quarn::rateNames);

juce::AudioProcessorValueTreeState::ParameterLayout QuarnProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;
    for (const auto& info : quarn::params)
        result.add(parameterFor(info));
    return result;
}
