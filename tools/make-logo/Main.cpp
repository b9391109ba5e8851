// Draws the Tessoly logo: a pump wave over the wordmark, one dark colour on a transparent canvas.

#include <cmath>
#include <iostream>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "../PngFile.h"

namespace
{
const juce::Colour ink{0xff1d1d1b}; // RGB 29, 29, 27

// The editor fits the trimmed artwork into 125 x 56; twice that height lets the framework's
// bilinear scaling average exactly 2 x 2 pixels, and stays sharp on double-density screens.
constexpr int artHeight = 112;
constexpr int artWidth = 245; // about 2.2 : 1
constexpr int canvasWidth = 400;
constexpr int canvasHeight = 240;
constexpr float left = (canvasWidth - artWidth) / 2.0f;
constexpr float top = (canvasHeight - artHeight) / 2.0f;

constexpr float waveHeight = 44.0f;
constexpr float waveStroke = 9.0f;
constexpr float gap = 15.0f;
constexpr int waveCycles = 3;

juce::Path wordmark()
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(juce::Font(100.0f, juce::Font::bold), "TESSOLY", 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath(path);
    const float textTop = top + waveHeight + gap;
    const juce::Rectangle<float> box(left, textTop, artWidth, top + artHeight - textTop);
    path.applyTransform(path.getTransformToScaleToFit(box, false));
    return path;
}

// Three cycles of a ducking envelope: an exponential recovery, then a sharp drop.
juce::Path wave()
{
    const float inset = waveStroke / 2.0f;
    const float x0 = left + inset;
    const float x1 = left + artWidth - inset;
    const float yTop = top + inset;
    const float yBottom = top + waveHeight - inset;
    const float cycleWidth = (x1 - x0) / waveCycles;
    constexpr float dropWidth = 0.05f; // share of a cycle taken by the fall
    constexpr int steps = 48;

    juce::Path path;
    path.startNewSubPath(x0, yBottom);
    for (int c = 0; c < waveCycles; ++c)
    {
        const float start = x0 + cycleWidth * static_cast<float>(c);
        const float riseWidth = cycleWidth * (c + 1 < waveCycles ? 1.0f - dropWidth : 1.0f);
        for (int s = 1; s <= steps; ++s)
        {
            const float t = static_cast<float>(s) / steps;
            const float rise = (1.0f - std::exp(-4.0f * t)) / (1.0f - std::exp(-4.0f));
            path.lineTo(start + riseWidth * t, yBottom - (yBottom - yTop) * rise);
        }
        if (c + 1 < waveCycles)
            path.lineTo(start + cycleWidth, yBottom);
    }
    juce::Path stroked;
    juce::PathStrokeType(waveStroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(stroked, path);
    return stroked;
}

juce::Image draw()
{
    juce::Image image(juce::Image::ARGB, canvasWidth, canvasHeight, true);
    juce::Graphics g(image);
    g.setColour(ink);
    g.fillPath(wave());
    g.fillPath(wordmark());
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::String arg = argc > 1 ? juce::String(argv[1]) : juce::String();
    if (argc != 2 || arg == "--help" || arg == "-h")
    {
        std::cout << "usage: make-logo OUTPUT.png\n"
                     "Draws the Tessoly logo (dark artwork on a transparent canvas) as a PNG.\n";
        return argc == 2 ? 0 : 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile(arg);
    if (!writePng(draw(), target))
    {
        std::cerr << "make-logo: cannot write " << target.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
