#include "Parameters.h"
#include "PluginProcessor.h"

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
        juce::AudioParameterFloatAttributes().withValueFromStringFunction(
            [unit = info.unit](const juce::String& text) { return plainFromText(text, unit); }));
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
