#pragma once

#include "HostTransport.h"
#include "dsp/Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class QuarnProcessor : public juce::AudioProcessor
{
public:
    QuarnProcessor();
    ~QuarnProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    const juce::String getName() const override { return "Tessoly QUARN"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.1; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Pump"; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameters;

    // Display snapshot: written after every block, read by the editor. Values of two
    // consecutive blocks may be paired by a reader, which the display tolerates.
    std::atomic<float> displayPhase{0.0f};
    std::atomic<float> displayBpm{120.0f};
    std::atomic<bool> hostLocked{false};

    // A parameter's range, for holding raw values inside it.
    struct Limits
    {
        float start = 0.0f;
        float end = 1.0f;
    };

private:
    quarn::Engine engine;
    HostTransport transport;

    std::atomic<float>* shapeParam = nullptr;
    std::atomic<float>* rateParam = nullptr;
    std::atomic<float>* volumeParam = nullptr;
    std::atomic<float>* panParam = nullptr;
    std::atomic<float>* filterParam = nullptr;
    std::atomic<float>* cutoffParam = nullptr;
    std::atomic<float>* mixParam = nullptr;
    std::atomic<float>* hostParam = nullptr;
    std::atomic<float>* tempoParam = nullptr;

    Limits volumeLimits, panLimits, filterLimits, cutoffLimits, mixLimits, tempoLimits;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuarnProcessor)
};
