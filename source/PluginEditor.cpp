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
constexpr float gridTop = 158.0f;
constexpr float gridBottom = 256.0f;
// Borders of eight equal columns across the display panel: 28 + floor(662 k / 8).
constexpr std::array<int, 7> gridXs{110, 193, 276, 359, 441, 524, 607};

int shapeIndex(const std::atomic<float>& raw)
{
    return static_cast<int>(raw.load());
}

void text(juce::Graphics& g, const juce::String& s, int x, int y, int w, int h)
{
    g.drawText(s, x, y, w, h, juce::Justification::left, true);
}
} // namespace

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

        // Installed after the attachment, which brings its own functions.
        if (i == cutoffColumn || i == tempoColumn)
        {
            slider.textFromValueFunction = [i](double v)
            { return juce::String(juce::roundToInt(v)) + (i == cutoffColumn ? " Hz" : ""); };
        }
        else
        {
            slider.textFromValueFunction = [](double v)
            { return juce::String(juce::roundToInt(v * 100.0)) + "%"; };
            slider.valueFromTextFunction = [](const juce::String& t)
            { return t.getDoubleValue() / 100.0; };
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

    setSize(editorWidth, editorHeight);
    startTimerHz(refreshHz);
}

QuarnEditor::~QuarnEditor()
{
    // No tick may run while members die, and no child may keep pointing at the look.
    stopTimer();
    setLookAndFeel(nullptr);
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

    const auto path =
        curvePath(shapeIndex(*processorRef.parameters.getRawParameterValue(ParamIds::shape)));
    g.setColour(Palette::accent);
    g.strokePath(path, juce::PathStrokeType(2.5f), juce::AffineTransform());

    const float phase = processorRef.displayPhase.load();
    const bool locked = processorRef.hostLocked.load();
    const float bpm = processorRef.displayBpm.load();

    g.setColour(Palette::textBright);
    g.drawVerticalLine(markerX(phase), gridTop, gridBottom);

    g.setFont(juce::Font(13.0f, juce::Font::plain));
    text(g, "ONE SHAPE. THREE WAYS TO MOVE.", 28, 105, 510, 30);

    g.setColour(Palette::textMuted);
    g.setFont(juce::Font(11.0f, juce::Font::plain));
    text(g, statusText(locked, bpm), 165, 482, 255, 26);

    g.setColour(Palette::gridLine);
    g.drawHorizontalLine(530, 28.0f, 690.0f);

    g.setColour(Palette::textMuted);
    text(g, "QUARN 0.1.0  /  MODULATION AUDIO FX", 28, 544, 430, 24);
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
