// Draws the application icon: one cycle of the PUMP shape with the cycle position marker, as the
// editor shows them, on a rounded tile in the editor's colours; PNGs in the sizes desktops use
// and an SVG of the same geometry.

#include "Look.h"
#include "dsp/Engine.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "../PngFile.h"

namespace
{
constexpr int sizes[] = {16, 32, 48, 64, 128, 256};
constexpr int svgSize = 256; // the SVG's coordinate space; it scales to any size

// At 256 pixels the margin is 8, at 16 it is half a pixel.
constexpr float tileMargin = 1.0f / 32.0f; // freedesktop icons leave a little air round the tile
constexpr float cornerRadius = 0.2f;       // of the tile's side
// Shares of the icon's side.
constexpr float waveLeft = 0.22f;
// The cycle spans 0.56 of the side, centred; the marker reaches a tenth of the side beyond the
// wave above and below.
constexpr float waveRight = 0.78f;
constexpr float waveTop = 0.3f;
constexpr float waveBottom = 0.7f;
constexpr float markerTop = 0.2f;
constexpr float markerBottom = 0.8f;
constexpr float markerWidthShare = 0.025f;
constexpr float strokeWidth = 0.07f;

constexpr float markerPhase = 0.3f;
constexpr float minStrokePixels = 2.0f; // thinner strokes vanish into the tile at 16 pixels
// Segments along the curve; it has one more point than this, and the drop adds another.
constexpr int steps = 64;
constexpr double cycleEnd = 0.999; // the last point before the shape drops back to 0

// The measurements shared by drawPng() and drawSvg(), in pixels or SVG units with the origin at
// the top left. Both draw from these, so a change to the design made in geometry() reaches every
// output.
struct Geometry
{
    juce::Rectangle<float> tile;
    float radius;
    float stroke;
    juce::Rectangle<float> marker; // the editor's cycle position marker
    std::vector<juce::Point<float>> wave;
};

// Scales the shares above to one size and applies minimum widths, so small icons are not exact
// reductions of the large one.
Geometry geometry(float size)
{
    Geometry g;
    const float margin = std::max(size * tileMargin, 0.5f);
    g.tile = {margin, margin, size - 2.0f * margin, size - 2.0f * margin};
    g.radius = g.tile.getWidth() * cornerRadius;
    // At 16 pixels the share gives 1.12, so the minimum of 2 applies; from 32 pixels (2.24) the
    // share takes over.
    g.stroke = std::max(size * strokeWidth, minStrokePixels);

    const float x0 = size * waveLeft;
    const float cycleWidth = size * (waveRight - waveLeft);
    // y grows downwards, so the open level has the smaller y.
    const float yOpen = size * waveTop;
    const float yClosed = size * waveBottom;
    // At least one pixel: 32 pixels would give 0.8, while 48 gives 1.2.
    const float markerWidth = std::max(size * markerWidthShare, 1.0f);
    // Half the width is taken off so that the marker's middle, not its edge, stands at the phase.
    // At size 256 the middle is at 56.32 + 143.36 * 0.3, about 99.33, and the 6.4 wide marker
    // starts at about 96.13.
    g.marker = {x0 + cycleWidth * markerPhase - markerWidth / 2.0f, size * markerTop, markerWidth,
                size * (markerBottom - markerTop)};
    for (int s = 0; s <= steps; ++s)
    {
        // cycleEnd is a double and is multiplied first, so no integer division takes place. The
        // phase runs from 0 to 0.999 inclusive.
        const double phase = cycleEnd * s / steps;
        const float value = quarn::shapeValue(0, phase);
        // A value of 0 lands on yClosed and a value of 1 on yOpen.
        g.wave.push_back(
            {x0 + cycleWidth * static_cast<float>(phase), yClosed + (yOpen - yClosed) * value});
    }
    g.wave.push_back({x0 + cycleWidth, yClosed}); // the drop into the next cycle
    return g;
}

// Paints from back to front: tile, marker, then the wave, which crosses over the marker. drawSvg()
// keeps the same order.
juce::Image drawPng(int size)
{
    const auto g = geometry(static_cast<float>(size));
    // Cleared on creation, so the corners outside the rounded tile stay transparent.
    juce::Image image(juce::Image::ARGB, size, size, true);
    juce::Graphics graphics(image);
    graphics.setColour(Palette::background);
    graphics.fillRoundedRectangle(g.tile, g.radius);

    juce::Path wave;
    wave.startNewSubPath(g.wave.front());
    for (std::size_t i = 1; i < g.wave.size(); ++i)
        wave.lineTo(g.wave[i]);
    graphics.setColour(Palette::textBright);
    graphics.fillRect(g.marker);
    graphics.setColour(Palette::accent);
    graphics.strokePath(wave, juce::PathStrokeType(g.stroke, juce::PathStrokeType::curved,
                                                   juce::PathStrokeType::rounded));
    return image;
}

// Leaves the alpha out, which gives the six digits of the SVG form #rrggbb; a translucent palette
// colour would come out opaque.
juce::String hex(juce::Colour c)
{
    return "#" + c.toDisplayString(false).toLowerCase();
}

juce::String drawSvg()
{
    const auto g = geometry(static_cast<float>(svgSize));
    // Two decimals are fine enough for a 256 unit space and keep the path short.
    const auto number = [](float v) { return juce::String(v, 2); };
    juce::String points;
    // Gives "Mx y Lx y ...": one move to the first point, then a line to each further one.
    for (std::size_t i = 0; i < g.wave.size(); ++i)
        points << (i == 0 ? "M" : " L") << number(g.wave[i].x) << " " << number(g.wave[i].y);

    // Only rx is written for the tile; SVG uses the same radius for ry when that is left out.
    juce::String svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << svgSize << "\" height=\""
        << svgSize << "\" viewBox=\"0 0 " << svgSize << " " << svgSize << "\">\n"
        << "  <rect x=\"" << number(g.tile.getX()) << "\" y=\"" << number(g.tile.getY())
        << "\" width=\"" << number(g.tile.getWidth()) << "\" height=\""
        << number(g.tile.getHeight()) << "\" rx=\"" << number(g.radius) << "\" fill=\""
        << hex(Palette::background) << "\"/>\n"
        << "  <rect x=\"" << number(g.marker.getX()) << "\" y=\"" << number(g.marker.getY())
        << "\" width=\"" << number(g.marker.getWidth()) << "\" height=\""
        << number(g.marker.getHeight()) << "\" fill=\"" << hex(Palette::textBright) << "\"/>\n"
        << "  <path d=\"" << points << "\" fill=\"none\" stroke=\"" << hex(Palette::accent)
        << "\" stroke-width=\"" << number(g.stroke)
        << "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
        << "</svg>\n";
    return svg;
}

bool writeText(const juce::String& text, const juce::File& target)
{
    const juce::File temp = target.getSiblingFile(target.getFileName() + ".part");
    if (!temp.replaceWithText(text, false, false, "\n"))
    {
        temp.deleteFile();
        return false;
    }
    return temp.moveFileTo(target);
}
} // namespace

int main(int argc, char** argv)
{
    const juce::String arg = argc > 1 ? juce::String(argv[1]) : juce::String();
    if (argc != 2 || arg == "--help" || arg == "-h")
    {
        std::cout << "usage: make-icon DIRECTORY\n"
                     "Draws the application icon into DIRECTORY: 16.png, 32.png, 48.png, 64.png, "
                     "128.png, 256.png and scalable.svg.\n";
        return argc == 2 ? 0 : 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile(arg);
    if (!dir.isDirectory())
    {
        std::cerr << "make-icon: no such directory: " << dir.getFullPathName() << "\n";
        return 1;
    }
    // Stops at the first size that fails; the icons written before it stay in place.
    for (const int size : sizes)
    {
        const auto target = dir.getChildFile(juce::String(size) + ".png");
        if (!writePng(drawPng(size), target))
        {
            std::cerr << "make-icon: cannot write " << target.getFullPathName() << "\n";
            return 1;
        }
    }
    const auto svg = dir.getChildFile("scalable.svg");
    if (!writeText(drawSvg(), svg))
    {
        std::cerr << "make-icon: cannot write " << svg.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
