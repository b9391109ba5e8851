// What any editor of ours costs before it paints anything: a window of the editor's size whose
// content repaints itself whole 30 times a second, with one plain fill. The framework's clear,
// blit, vblank timer and message wakeups are all still there; editor-idle-cpu.sh measures this
// beside the app, so that the app's figure can be read against what the framework itself costs.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
// The editor's size and refresh rate.
constexpr int width = 720;
constexpr int height = 590;
constexpr int refreshHz = 30;

class Face final : public juce::Component, private juce::Timer
{
public:
    Face()
    {
        setOpaque(true);
        setSize(width, height);
        startTimerHz(refreshHz);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff1d2126)); }

private:
    void timerCallback() override { repaint(); }
};

class Window final : public juce::DocumentWindow
{
public:
    Window() : DocumentWindow("Idle floor", juce::Colours::black, DocumentWindow::closeButton)
    {
        setContentOwned(new Face, true);
        setVisible(true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::quit(); }
};

class IdleFloor final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "quarn_idle_floor"; }
    const juce::String getApplicationVersion() override { return "1"; }
    void initialise(const juce::String&) override { window = std::make_unique<Window>(); }
    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<Window> window;
};
} // namespace

START_JUCE_APPLICATION(IdleFloor)
