#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "core/ParameterTable.h"
#include "lv2/Bundle.h"

#include <array>
#include <cstdint>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>
#include <lv2/ui/ui.h>

// The LV2 UI: the plug-in's own editor, on a processor of its own that never runs audio and holds
// what the host's ports last said. The DSP is reached only through the ports.
class QuarnUi : private juce::AudioProcessorListener
{
public:
    struct Host
    {
        LV2UI_Write_Function write = nullptr;
        LV2UI_Controller controller = nullptr;
        void* parent = nullptr;               // ui:parent, an X11 window; null: a window of its own
        const LV2UI_Resize* resize = nullptr; // optional
        const LV2UI_Touch* touch = nullptr;   // optional
        float scale = 0.0f; // ui:scaleFactor, the host's drawing scale (2 on a doubled display);
                            // 0: none given
    };

    explicit QuarnUi(const Host& host);
    ~QuarnUi() override;

    // The native window to hand the host; null until shown when there is no parent.
    void* widget() const;

    void portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format,
                   const void* buffer);
    // One pass of the framework's messages; non-zero once the user closed a window of our own.
    int idle();
    int show();
    int hide();

    QuarnProcessor& processor() { return model; }
    QuarnEditor& editor() { return *view; }

    // The LV2 entry points, also reachable from a test that links the UI.
    static const LV2UI_Descriptor& descriptor();

    // The largest scale the editor is drawn at.
    static constexpr float maxScale = 4.0f;

private:
    class Frame;

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;
    // The table index (= port) of a processor's parameter index; numParams for none.
    std::size_t tableIndex(int processorIndex) const;
    void touch(std::size_t port, bool grabbed);
    void followParentSize();

    Host host;
    // Declared first: the framework is up before anything below is built, and down after.
    juce::ScopedJuceInitialiser_GUI framework;
    QuarnProcessor model;
    std::unique_ptr<QuarnEditor> view;
    std::unique_ptr<Frame> frame;
    std::array<juce::RangedAudioParameter*, quarn::numParams> parameters{};
    std::array<bool, quarn::numParams> touched{};
    // Set while a host value goes in, so that the change is not sent back as the user's.
    bool applyingHostValue = false;
    int idleCalls = 0;
};
