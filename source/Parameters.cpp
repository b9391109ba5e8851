#include "Parameters.h"
#include "PluginProcessor.h"

namespace
{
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
        return std::make_unique<juce::AudioParameterBool>(id, info.name, info.defaultValue > 0.5f);
    case quarn::ParamKind::continuous:
        break;
    }
    return std::make_unique<juce::AudioParameterFloat>(
        id, info.name,
        juce::NormalisableRange<float>(info.start, info.end, info.step, info.skew, false),
        info.defaultValue);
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
