#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

// A control kept in step with a parameter, both ways, as the framework's attachments keep it, but
// safe for the audio thread. A host delivers its automation there, and the framework's
// attachments post each change to the message queue from it: a lock the message thread holds,
// an allocation and a system call. Here a change from any thread but the message thread is only
// stored, and shown when the editor's timer calls showPending().
class ParameterBinding final : private juce::AudioProcessorParameter::Listener
{
public:
    ParameterBinding(juce::RangedAudioParameter& parameter, std::function<void(float)> show);
    ~ParameterBinding() override;
    ParameterBinding(const ParameterBinding&) = delete;
    ParameterBinding& operator=(const ParameterBinding&) = delete;

    // Shows the parameter's current value.
    void sendInitialUpdate();
    // On the message thread: shows a value that arrived from another thread since the last call.
    void showPending();

    // The control's side, in plain values: one change as a gesture of its own, or a gesture's
    // start, changes and end. A value the parameter holds already is not sent again.
    void setValueAsCompleteGesture(float plain);
    void beginGesture();
    void setValueAsPartOfGesture(float plain);
    void endGesture();

    // Whether the control is being set to the parameter's value, when it must not send it back.
    bool isShowing() const { return showing; }
    juce::RangedAudioParameter& getParameter() const { return parameter; }

private:
    void showNow(float normalised);
    void parameterValueChanged(int, float normalised) override;
    void parameterGestureChanged(int, bool) override {}

    juce::RangedAudioParameter& parameter;
    std::function<void(float)> show;
    std::atomic<float> pending{0.0f};
    std::atomic<bool> hasPending{false};
    bool showing = false;
};

// The three kinds of control the editor binds, each set up as the framework's attachment sets it
// up (a slider's range, skew, texts and double-click value come from its parameter).
class SliderBinding final : private juce::Slider::Listener
{
public:
    SliderBinding(juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ~SliderBinding() override;
    void showPending() { binding.showPending(); }

private:
    void show(float plain);
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override { binding.beginGesture(); }
    void sliderDragEnded(juce::Slider*) override { binding.endGesture(); }

    juce::Slider& slider;
    ParameterBinding binding;
};

class ComboBoxBinding final : private juce::ComboBox::Listener
{
public:
    ComboBoxBinding(juce::RangedAudioParameter& parameter, juce::ComboBox& box);
    ~ComboBoxBinding() override;
    void showPending() { binding.showPending(); }

private:
    void show(float plain);
    void comboBoxChanged(juce::ComboBox*) override;

    juce::ComboBox& box;
    ParameterBinding binding;
};

class ButtonBinding final : private juce::Button::Listener
{
public:
    ButtonBinding(juce::RangedAudioParameter& parameter, juce::Button& button);
    ~ButtonBinding() override;
    void showPending() { binding.showPending(); }

private:
    void show(float plain);
    void buttonClicked(juce::Button*) override;

    juce::Button& button;
    ParameterBinding binding;
};
