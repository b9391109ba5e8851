#include "Parameters.h"
#include "PluginProcessor.h"

const juce::StringArray shapes{"PUMP", "SINE", "SQUARE", "GATE", "TRANCE", "S&H"};
const juce::StringArray rates{"1 bar", "1/2", "1/4", "1/8", "1/16", "1/32", "1/8 D", "1/8 T"};
const std::array<double, 8> beats{4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 0.75, 1.0 / 3.0};

juce::AudioProcessorValueTreeState::ParameterLayout QuarnProcessor::layout()
{
    using juce::ParameterID;
    juce::AudioProcessorValueTreeState::ParameterLayout result;

    result.add(std::make_unique<juce::AudioParameterChoice>(ParameterID{ParamIds::shape, 0},
                                                            "Shape", shapes, 0));
    result.add(std::make_unique<juce::AudioParameterChoice>(ParameterID{ParamIds::rate, 0}, "Rate",
                                                            rates, 2));

    for (const juce::String id : {ParamIds::volume, ParamIds::pan, ParamIds::filter})
        result.add(std::make_unique<juce::AudioParameterFloat>(
            ParameterID{id, 0}, id.toUpperCase(), 0.0f, 1.0f,
            id == ParamIds::volume ? 0.85f : 0.0f));

    // Skew 0.3 puts the middle of the control near 2 kHz.
    result.add(std::make_unique<juce::AudioParameterFloat>(
        ParameterID{ParamIds::cutoff, 0}, "Cutoff Hz",
        juce::NormalisableRange<float>(40.0f, 20000.0f, 1.0f, 0.3f, false), 20000.0f));
    result.add(std::make_unique<juce::AudioParameterFloat>(ParameterID{ParamIds::mix, 0}, "Mix",
                                                           0.0f, 1.0f, 1.0f));
    result.add(std::make_unique<juce::AudioParameterBool>(ParameterID{ParamIds::host, 0},
                                                          "Host sync", true));
    result.add(std::make_unique<juce::AudioParameterFloat>(ParameterID{ParamIds::tempo, 0},
                                                           "Manual BPM", 30.0f, 300.0f, 120.0f));
    return result;
}
