#pragma once

#include "core/Effect.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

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
    // A host's bypass switch: the block runs on quarn::Effect::bypassed values.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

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

private:
    class QuitOnSignal;

    void run(juce::AudioBuffer<float>& buffer, bool bypassed);

    quarn::Effect effect;
    // Ardour 7 switches a VST3 on a mono track to mono and then hands it two channels, which the
    // framework's wrapper answers with silence: there the VST3 stays stereo, as the LV2 does.
    // Its programs (the app, the headless session, the exporter) all live in an "ardour" folder.
    const bool monoUnsafe;
    // Each parameter's raw value, in table order; looked up once, read once a block.
    std::array<std::atomic<float>*, quarn::numParams> rawValues{};
    std::unique_ptr<QuitOnSignal> quitOnSignal; // in the standalone app only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuarnProcessor)
};
