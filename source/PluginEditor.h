#pragma once

#include "ControlBindings.h"
#include "Look.h"
#include "PluginProcessor.h"

#include <array>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

// The fixed 720 x 590 window: six shape buttons, rate, host sync, six sliders, and a painted
// header, shape display, status line and footer, refreshed 30 times a second.
//
// Most of that picture stands still between ticks, so it is kept in two images: the still
// painting (everything but the phase marker and the status line) and, over it, the controls and
// the status line. A tick puts the second image in the window and draws the marker on top. A
// control's repaint or a new status text marks its area stale; a new shape redraws the display
// panel; a new look, size or display scale redraws everything.
//
// The window's image has an alpha channel, so copying the picture into it converts every
// pixel, which costs more than filling it with one colour. The picture is therefore cut into
// pieces when it changes: plain areas of one colour, which a tick fills, and the rest, kept in
// compact images of their own, which a tick copies.
class QuarnEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit QuarnEditor(QuarnProcessor& p);
    // Builds the window with other logo bytes, so a logo that fails to decode can be shown.
    QuarnEditor(QuarnProcessor& p, const void* logoData, int logoSize);
    ~QuarnEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // One whole cycle of a shape as drawn in the display: 639 points, one per pixel column.
    static juce::Path curvePath(int shape);
    // Pixel column of the phase marker.
    static int markerX(float phase);
    // "FREE RUN  /  120.0 BPM" or "HOST LOCKED  /  ..." for the snapshot's values.
    static juce::String statusText(bool locked, float bpm);
    // Decodes PNG bytes and trims the fully transparent margin; null when they do not decode.
    static juce::Image loadLogo(const void* data, int size);

    void lookAndFeelChanged() override;

private:
    friend struct EditorAccess; // test-only access to the controls

    class ControlCache;

    // The parts of the painting: what changes only with the shape, the look or the scale, and
    // what follows the processor's snapshot on every tick.
    enum Layers
    {
        stillLayer = 1,
        statusLayer = 2, // changes only with the snapshot's tempo or lock
        markerLayer = 4
    };

    // A part of the composite as a tick paints it: a plain area's colour, or the pixels of the
    // rest at the display scale.
    struct Piece
    {
        juce::Rectangle<int> area; // editor pixels
        juce::Colour colour;
        juce::Image pixels; // null for a plain area
    };

    void paintLayers(juce::Graphics& g, int layers, int shape, const juce::String& status);
    void refreshComposite(int scale);
    void cutPieces(const juce::RectangleList<int>& changed);
    void markStale(juce::Rectangle<int> area);
    void markAllStale();

    QuarnProcessor& processorRef;
    QuarnLook look;
    juce::Image logo;

    // Declared before the controls, whose repaints reach them until the controls die.
    bool caching = true;        // off only to check the cached picture against a fresh one
    bool paintingDirect = true; // this pass paints every control itself
    juce::Image stillImage;     // the still layer, at the display scale
    juce::Image composite;      // the still layer, the status line and the controls over it
    bool stillValid = false;    // stillImage holds the still layer at cacheScale
    int stillShape = 0;         // the shape of its curve
    int cacheScale = 0;
    juce::RectangleList<int> stale; // editor pixels of the composite to be redrawn
    juce::String shownStatus;       // the status line in the composite
    bool statusKnown = false;       // shownLocked and shownBpm give shownStatus
    bool shownLocked = false;
    float shownBpm = 0.0f;
    std::vector<juce::uint32> tileColours; // the composite's tiles: one colour each, or mixed
    int tileColumns = 0;
    std::vector<Piece> pieces; // the composite in the order a tick paints it: top down

    std::array<juce::TextButton, 6> shapeButtons;
    juce::TextButton hostButton;
    juce::ComboBox rateBox{juce::String()};
    std::array<juce::Slider, 6> sliders;
    std::array<juce::Label, 6> labels;
    // Bound as the framework's attachments bind, without their work on the audio thread.
    std::array<std::unique_ptr<SliderBinding>, 6> sliderAttachments;
    std::unique_ptr<ComboBoxBinding> rateAttachment;
    std::unique_ptr<ButtonBinding> hostAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuarnEditor)
};
