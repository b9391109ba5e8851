#include "PluginEditor.h"
#include "Parameters.h"
#include "QuarnBrand.h"

#include <algorithm>
#include <cmath>

namespace
{
// Columns of the slider row: parameter, caption, tooltip (empty: none).
struct Column
{
    const char* paramId;
    const char* caption;
    const char* tooltip;
};

const std::array<Column, 6> columns{{
    {ParamIds::volume, "VOLUME", "Pump depth. Zero keeps the original volume."},
    {ParamIds::pan, "PAN", "Stereo balance motion. Mono input remains mono."},
    {ParamIds::filter, "FILTER", "Sweep the low-pass down by up to seven octaves."},
    {ParamIds::cutoff, "CUTOFF", "Low-pass ceiling. 20 kHz with Filter at zero is transparent."},
    {ParamIds::mix, "MIX", ""},
    {ParamIds::tempo, "BPM", ""},
}};

constexpr int cutoffColumn = 3;
constexpr int tempoColumn = 5;

// Window and display geometry, in editor pixels.
constexpr int editorWidth = 720;
constexpr int editorHeight = 590;
constexpr int refreshHz = 30;
constexpr float plotLeft = 40.0f;    // first curve column, 12 px inside the panel
constexpr int plotColumns = 638;     // columns after the first: x 40 to 678
constexpr float plotBottom = 251.0f; // y of shape value 0
constexpr float plotHeight = 87.0f;  // value 1 sits at y 164
const juce::Rectangle<int> displayPanel{28, 150, 662, 114}; // holds the curve, grid and marker
constexpr int clipMargin = 4; // plain background around the panel: nothing else lies this close
constexpr float gridTop = 158.0f;
constexpr float gridBottom = 256.0f;
// Borders of eight equal columns across the display panel: 28 + floor(662 k / 8).
constexpr std::array<int, 7> gridXs{110, 193, 276, 359, 441, 524, 607};

// Display scales above this are painted directly rather than kept in images of 16 times the
// window's pixels.
constexpr int largestCachedScale = 4;

int shapeIndex(const std::atomic<float>& raw)
{
    return static_cast<int>(raw.load());
}

void text(juce::Graphics& g, const juce::String& s, int x, int y, int w, int h)
{
    g.drawText(s, x, y, w, h, juce::Justification::left, true);
}
} // namespace

// Lets a control be drawn into the editor's composite instead of into the window: in a cached
// pass the editor has already copied the control's pixels, so the control paints nothing.
class QuarnEditor::ControlCache : public juce::CachedComponentImage, private juce::ComponentListener
{
public:
    ControlCache(QuarnEditor& e, juce::Component& c) : editor(e), control(c)
    {
        control.addComponentListener(this);
    }

    ~ControlCache() override
    {
        if (!controlGone)
            control.removeComponentListener(this);
    }

    void paint(juce::Graphics& g) override
    {
        if (editor.paintingDirect)
            control.paintEntireComponent(g, false);
    }

    bool invalidateAll() override
    {
        editor.markStale(control.getBounds());
        return true;
    }

    // The whole control, whatever part of it changed: see refreshComposite.
    bool invalidate(const juce::Rectangle<int>&) override { return invalidateAll(); }

    void releaseResources() override {}

private:
    // A control that moves or hides uncovers what lay under it, which it does not repaint.
    void componentMovedOrResized(juce::Component&, bool, bool) override { editor.markAllStale(); }
    void componentVisibilityChanged(juce::Component&) override { editor.markAllStale(); }
    void componentBeingDeleted(juce::Component& c) override
    {
        c.removeComponentListener(this);
        controlGone = true;
    }

    QuarnEditor& editor;
    juce::Component& control;
    bool controlGone = false;
};

QuarnEditor::QuarnEditor(QuarnProcessor& p)
    : QuarnEditor(p, QuarnBrand::Logo_png, QuarnBrand::Logo_pngSize)
{
}

QuarnEditor::QuarnEditor(QuarnProcessor& p, const void* logoData, int logoSize)
    : juce::AudioProcessorEditor(p), processorRef(p)
{
    setLookAndFeel(&look);

    logo = loadLogo(logoData, logoSize);

    auto& params = processorRef.parameters;
    const int current = shapeIndex(*params.getRawParameterValue(ParamIds::shape));
    for (int i = 0; i < 6; ++i)
    {
        auto& button = shapeButtons[static_cast<std::size_t>(i)];
        button.setButtonText(shapes[i]);
        addAndMakeVisible(button);
        button.setToggleState(current == i, juce::dontSendNotification);
        button.onClick = [this, i]
        {
            auto* shape = processorRef.parameters.getParameter(ParamIds::shape);
            shape->beginChangeGesture();
            shape->setValueNotifyingHost(shape->convertTo0to1(static_cast<float>(i)));
            shape->endChangeGesture();
        };
    }

    rateBox.addItemList(rates, 1);
    addAndMakeVisible(rateBox);
    rateAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        params, ParamIds::rate, rateBox);

    hostButton.setButtonText("HOST SYNC");
    hostButton.setClickingTogglesState(true);
    addAndMakeVisible(hostButton);
    hostAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        params, ParamIds::host, hostButton);

    for (int i = 0; i < 6; ++i)
    {
        const auto index = static_cast<std::size_t>(i);
        auto& slider = sliders[index];
        slider.setSliderStyle(i == tempoColumn ? juce::Slider::LinearHorizontal
                                               : juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 100, 22);
        addAndMakeVisible(slider);
        sliderAttachments[index] =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
                params, columns[index].paramId, slider);

        // Installed after the attachment, which brings its own functions. The value's unit comes
        // from the parameter table.
        const auto unit = quarn::params[quarn::findParam(columns[index].paramId)].unit;
        if (unit == quarn::ParamUnit::percent)
        {
            slider.textFromValueFunction = [](double v)
            { return juce::String(juce::roundToInt(v * 100.0)) + "%"; };
            slider.valueFromTextFunction = [](const juce::String& t)
            { return t.getDoubleValue() / 100.0; };
        }
        else
        {
            const juce::String suffix = unit == quarn::ParamUnit::hertz ? " Hz" : "";
            slider.textFromValueFunction = [suffix](double v)
            { return juce::String(juce::roundToInt(v)) + suffix; };
        }
        slider.updateText();

        auto& label = labels[index];
        label.setText(columns[index].caption, juce::dontSendNotification);
        label.setJustificationType(juce::Justification::centred);
        label.setFont(juce::Font(11.0f, juce::Font::bold));
        addAndMakeVisible(label);
    }

    for (int i = 0; i <= cutoffColumn; ++i)
        sliders[static_cast<std::size_t>(i)].setTooltip(
            columns[static_cast<std::size_t>(i)].tooltip);
    rateBox.setTooltip("Shared cycle length; D = dotted, T = triplet.");

    // A slider builds its value box when its text-box style is set, before it has a parent,
    // so the box took its colours from the default look. Rebuilding it now gives it ours:
    // value text in textBright and an invisible outline.
    sendLookAndFeelChange();

    for (auto* child : getChildren())
        child->setCachedComponentImage(new ControlCache(*this, *child));
    // Every pixel is painted, so the window need not paint what lies beneath.
    setOpaque(true);

    setSize(editorWidth, editorHeight);
    startTimerHz(refreshHz);
}

QuarnEditor::~QuarnEditor()
{
    // No tick may run while members die, and no child may keep pointing at the look.
    stopTimer();
    setLookAndFeel(nullptr);
    for (auto* child : getChildren())
        if (dynamic_cast<ControlCache*>(child->getCachedComponentImage()) != nullptr)
            child->setCachedComponentImage(nullptr);
}

juce::Image QuarnEditor::loadLogo(const void* data, int size)
{
    auto image = juce::ImageCache::getFromMemory(data, size);
    if (!image.isValid())
        return {};

    const int width = image.getWidth();
    const int height = image.getHeight();
    int minX = width, minY = height, maxX = 0, maxY = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
            {
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                maxX = std::max(maxX, x + 1);
                maxY = std::max(maxY, y + 1);
            }

    if (maxX - minX > 0 && maxY - minY > 0)
        return image.getClippedImage({minX, minY, maxX - minX, maxY - minY});
    return image;
}

juce::Path QuarnEditor::curvePath(int shape)
{
    juce::Path path;
    path.startNewSubPath(plotLeft, plotBottom - plotHeight * quarn::shapeValue(shape, 0.0));
    for (int j = 1; j <= plotColumns; ++j)
    {
        const double cycles = static_cast<double>(j) / plotColumns;
        const double phase = cycles - std::floor(cycles);
        const float v = quarn::shapeValue(shape, phase);
        path.lineTo(static_cast<float>(j) + plotLeft, v * -plotHeight + plotBottom);
    }
    return path;
}

int QuarnEditor::markerX(float phase)
{
    return static_cast<int>(plotLeft) + static_cast<int>(static_cast<float>(plotColumns) * phase);
}

juce::String QuarnEditor::statusText(bool locked, float bpm)
{
    return juce::String(locked ? "HOST LOCKED  /  " : "FREE RUN  /  ") +
           juce::String(bpm, 1, false) + " BPM";
}

void QuarnEditor::paint(juce::Graphics& g)
{
    // Images are kept at whole display scales only: there a copy lands on the very pixels a
    // direct painting would produce. Other scales are painted as they come. (The images are
    // drawn with the editor at the origin, as a window paints a tick's repaint of it; where a
    // larger repaint puts the editor elsewhere, direct painting itself rounds the translated
    // curve a little differently.)
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int wholeScale = juce::roundToInt(scale);
    paintingDirect = !caching || static_cast<float>(wholeScale) != scale || wholeScale < 1 ||
                     wholeScale > largestCachedScale;
    if (paintingDirect)
    {
        paintLayers(g, stillLayer | movingLayer,
                    shapeIndex(*processorRef.parameters.getRawParameterValue(ParamIds::shape)));
        return;
    }

    refreshComposite(wholeScale);
    g.setColour(juce::Colours::black); // opaque: the image is copied as it is
    g.drawImageTransformed(composite,
                           juce::AffineTransform::scale(1.0f / static_cast<float>(wholeScale)));
    paintLayers(g, movingLayer, stillShape);
}

void QuarnEditor::refreshComposite(int scale)
{
    const int shape = shapeIndex(*processorRef.parameters.getRawParameterValue(ParamIds::shape));
    const int width = std::max(1, getWidth() * scale);
    const int height = std::max(1, getHeight() * scale);
    if (scale != cacheScale || composite.getWidth() != width || composite.getHeight() != height)
    {
        // Opaque images: copying them into the window's image is a plain copy of each pixel.
        stillImage = juce::Image(juce::Image::RGB, width, height, false);
        composite = juce::Image(juce::Image::RGB, width, height, false);
        cacheScale = scale;
        stillValid = false;
    }

    const auto toPixels = juce::AffineTransform::scale(static_cast<float>(scale));
    if (!stillValid || shape != stillShape)
    {
        // A new shape changes the display panel only, and no control lies on it. The clip
        // keeps clear of the panel's rounded edge, which would be smoothed differently where
        // a clip cuts it.
        const auto changed = stillValid ? displayPanel.expanded(clipMargin) : getLocalBounds();
        juce::Graphics sg(stillImage);
        sg.reduceClipRegion(changed * scale);
        sg.addTransform(toPixels);
        paintLayers(sg, stillLayer, shape);
        markStale(changed);
        stillShape = shape;
        stillValid = true;
    }

    if (stale.isEmpty())
        return;

    // Taken first: a control that repaints while it is drawn here stays stale for next time.
    juce::RectangleList<int> area;
    area.swapWith(stale);
    // Every control touched is drawn whole. The renderer smooths a shape's edge differently
    // where a clip cuts through it, so a control drawn in parts would not match its picture
    // drawn in one go.
    for (bool grown = true; grown;)
    {
        grown = false;
        for (auto* child : getChildren())
            if (child->isVisible() && area.intersectsRectangle(child->getBounds()) &&
                !area.containsRectangle(child->getBounds()))
            {
                area.add(child->getBounds());
                grown = true;
            }
    }
    juce::RectangleList<int> pixels;
    for (const auto& r : area)
        pixels.addWithoutMerging(r * scale);

    juce::Graphics cg(composite);
    cg.reduceClipRegion(pixels);
    cg.drawImageAt(stillImage, 0, 0);
    cg.addTransform(toPixels);
    // As the framework paints children: in order, each clipped to its bounds. Children that
    // are not ours paint themselves in the window, as usual.
    for (auto* child : getChildren())
    {
        if (!child->isVisible() || !area.intersectsRectangle(child->getBounds()) ||
            dynamic_cast<ControlCache*>(child->getCachedComponentImage()) == nullptr)
            continue;
        juce::Graphics::ScopedSaveState saved(cg);
        if (cg.reduceClipRegion(child->getBounds()))
        {
            cg.setOrigin(child->getPosition());
            child->paintEntireComponent(cg, false);
        }
    }
}

void QuarnEditor::markStale(juce::Rectangle<int> area)
{
    if (!area.isEmpty())
        stale.add(area);
}

void QuarnEditor::markAllStale()
{
    stale = getLocalBounds();
}

void QuarnEditor::lookAndFeelChanged()
{
    stillValid = false; // the typeface may have changed with the look
    markAllStale();
}

void QuarnEditor::paintLayers(juce::Graphics& g, int layers, int shape)
{
    // One sequence for both layers, so that painting them together keeps the original order;
    // the moving parts overlap nothing of the still ones.
    const bool still = (layers & stillLayer) != 0;
    const bool moving = (layers & movingLayer) != 0;

    if (still)
    {
        g.fillAll(Palette::background);

        g.setColour(Palette::textMuted);
        g.setFont(juce::Font(11.0f, juce::Font::bold));
        text(g, "TESSOLY  /  MOVEMENT FX", 28, 17, 430, 20);

        g.setColour(Palette::textBright);
        g.setFont(juce::Font(42.0f, juce::Font::bold));
        text(g, "QUARN", 25, 40, 300, 55);

        if (logo.isValid())
        {
            g.setColour(Palette::logoPanel);
            g.fillRoundedRectangle(546.0f, 16.0f, 145.0f, 70.0f, 8.0f);
            g.drawImageWithin(logo, 556, 23, 125, 56, juce::RectanglePlacement::centred, false);
        }

        g.setColour(Palette::displayPanel);
        g.fillRoundedRectangle(28.0f, 150.0f, 662.0f, 114.0f, 12.0f);

        g.setColour(Palette::gridLine);
        for (const int x : gridXs)
            g.drawVerticalLine(x, gridTop, gridBottom);

        g.setColour(Palette::accent);
        g.strokePath(curvePath(shape), juce::PathStrokeType(2.5f), juce::AffineTransform());
    }

    float phase = 0.0f, bpm = 0.0f;
    bool locked = false;
    if (moving)
    {
        phase = processorRef.displayPhase.load();
        locked = processorRef.hostLocked.load();
        bpm = processorRef.displayBpm.load();

        g.setColour(Palette::textBright);
        g.drawVerticalLine(markerX(phase), gridTop, gridBottom);
    }

    if (still)
    {
        g.setColour(Palette::textBright);
        g.setFont(juce::Font(13.0f, juce::Font::plain));
        text(g, "ONE SHAPE. THREE WAYS TO MOVE.", 28, 105, 510, 30);
    }

    if (moving)
    {
        g.setColour(Palette::textMuted);
        g.setFont(juce::Font(11.0f, juce::Font::plain));
        text(g, statusText(locked, bpm), 165, 482, 255, 26);
    }

    if (still)
    {
        g.setColour(Palette::gridLine);
        g.drawHorizontalLine(530, 28.0f, 690.0f);

        g.setColour(Palette::textMuted);
        g.setFont(juce::Font(11.0f, juce::Font::plain));
        text(g, "QUARN 0.1.0  /  MODULATION AUDIO FX", 28, 544, 430, 24);
    }
}

void QuarnEditor::resized()
{
    for (int i = 0; i < 6; ++i)
        shapeButtons[static_cast<std::size_t>(i)].setBounds(28 + 112 * i, 283, 104, 34);
    for (int i = 0; i < 5; ++i)
    {
        labels[static_cast<std::size_t>(i)].setBounds(25 + 137 * i, 344, 122, 22);
        sliders[static_cast<std::size_t>(i)].setBounds(25 + 137 * i, 365, 122, 112);
    }
    rateBox.setBounds(552, 106, 138, 32);
    hostButton.setBounds(28, 482, 122, 26);
    labels[tempoColumn].setBounds(430, 485, 45, 20);
    sliders[tempoColumn].setBounds(475, 477, 215, 37);
}

void QuarnEditor::timerCallback()
{
    const int current = shapeIndex(*processorRef.parameters.getRawParameterValue(ParamIds::shape));
    for (int i = 0; i < 6; ++i)
        shapeButtons[static_cast<std::size_t>(i)].setToggleState(current == i,
                                                                 juce::dontSendNotification);
    repaint();
}
