// Plots what each shape does over one cycle, measured from the engine's output: the level, the
// stereo balance and the low-pass cutoff, each with its depth control at full and the others off.

#include "Look.h"
#include "dsp/Engine.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <numeric>
#include <vector>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "../PngFile.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double bpm = 120.0;
constexpr double cycleBeats = 1.0;                                      // rate "1/4"
constexpr int cycleSamples = static_cast<int>(60.0 * sampleRate / bpm); // 24000
constexpr int warmUpCycles = 2; // the smoothing and the filter settle before the measured cycle
constexpr int warmUpBlock = 512;
constexpr double twoPi = 6.283185307179586;

struct Shape
{
    int index;
    const char* name;
    const char* file;
};

const Shape shapes[] = {
    {0, "PUMP", "shape-pump.png"},     {1, "SINE", "shape-sine.png"},
    {2, "SQUARE", "shape-square.png"}, {3, "GATE", "shape-gate.png"},
    {4, "TRANCE", "shape-trance.png"}, {5, "S&H", "shape-sh.png"},
};

struct Sample
{
    double phase;
    float value;
};

// One cycle of a stereo test signal through the engine after it has settled, sample by sample
// so that each output is paired with the cycle position it was taken at. `input` gives the
// signal at a sample index, `read` turns the engine's output into the plotted quantity.
std::vector<Sample> measure(const quarn::Settings& settings, const std::function<float(int)>& input,
                            const std::function<float(float, float, float, float)>& read)
{
    quarn::Engine engine;
    engine.prepare(sampleRate);
    std::vector<float> left(warmUpBlock), right(warmUpBlock);
    int n = 0;
    float previousLeft = 0.0f;
    while (n < warmUpCycles * cycleSamples)
    {
        const int count = std::min(warmUpBlock, warmUpCycles * cycleSamples - n);
        for (int i = 0; i < count; ++i, ++n)
            left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] = input(n);
        engine.process(left.data(), right.data(), count, settings);
        previousLeft = left[static_cast<std::size_t>(count - 1)];
    }

    std::vector<Sample> samples;
    for (int i = 0; i < cycleSamples; ++i, ++n)
    {
        const double phase = engine.getPhase();
        float l = input(n), r = l;
        const float in = l;
        engine.process(&l, &r, 1, settings);
        samples.push_back({phase, read(in, l, r, previousLeft)});
        previousLeft = l;
    }
    return samples;
}

quarn::Settings settingsFor(int shape)
{
    quarn::Settings s;
    s.bpm = bpm;
    s.cycleBeats = cycleBeats;
    s.shape = shape;
    s.volume = 0.0f;
    s.pan = 0.0f;
    s.filter = 0.0f;
    s.cutoff = 20000.0f;
    s.mix = 1.0f;
    return s;
}

// A constant input comes out scaled by the gain of the moment.
std::vector<Sample> level(int shape)
{
    auto s = settingsFor(shape);
    s.volume = 1.0f;
    return measure(
        s, [](int) { return 1.0f; }, [](float, float l, float, float) { return l; });
}

// The balance as the engine applies it: the side the sound moves to keeps unity gain, so the
// other side's gain says how far it has moved (-1 all left, +1 all right).
std::vector<Sample> balance(int shape)
{
    auto s = settingsFor(shape);
    s.pan = 1.0f;
    return measure(
        s, [](int) { return 1.0f; },
        [](float, float l, float r, float) { return r >= l ? 1.0f - l / r : r / l - 1.0f; });
}

// A one-pole low-pass moves y by k (x - y) each sample; an input that alternates at full scale
// keeps x - y far from zero, so k, and from it the cutoff, can be read from every sample.
std::vector<Sample> cutoff(int shape)
{
    auto s = settingsFor(shape);
    s.filter = 1.0f;
    return measure(
        s, [](int n) { return n % 2 == 0 ? 1.0f : -1.0f; },
        [](float in, float l, float, float previous)
        {
            const double k = (static_cast<double>(l) - previous) / (in - previous);
            return static_cast<float>(-std::log(1.0 - k) * sampleRate / twoPi);
        });
}

constexpr int width = 720;
constexpr int height = 600;
constexpr int plotLeft = 96;
constexpr int plotRight = width - 28;
constexpr int titleHeight = 64;
constexpr int panelHeight = 130;
constexpr int panelGap = 34;

struct Axis
{
    const char* caption;
    float low, high;
    bool logarithmic;
    std::vector<std::pair<float, const char*>> ticks;

    float position(float v) const // 0 at the bottom, 1 at the top
    {
        return logarithmic ? std::log(v / low) / std::log(high / low) : (v - low) / (high - low);
    }
};

void drawPanel(juce::Graphics& g, juce::Rectangle<int> area, const Axis& axis,
               const std::vector<Sample>& samples, int divisions)
{
    g.setColour(Palette::displayPanel);
    g.fillRoundedRectangle(area.toFloat(), 6.0f);

    g.setColour(Palette::gridLine);
    for (int i = 1; i < divisions; ++i)
    {
        const float x = area.getX() + area.getWidth() * static_cast<float>(i) / divisions;
        g.drawVerticalLine(juce::roundToInt(x), static_cast<float>(area.getY()),
                           static_cast<float>(area.getBottom()));
    }
    const auto yOf = [&](float v)
    { return area.getBottom() - area.getHeight() * juce::jlimit(0.0f, 1.0f, axis.position(v)); };
    g.setFont(12.0f);
    for (const auto& [value, label] : axis.ticks)
    {
        const float y = yOf(value);
        g.setColour(Palette::gridLine);
        g.drawHorizontalLine(juce::roundToInt(y), static_cast<float>(area.getX()),
                             static_cast<float>(area.getRight()));
        g.setColour(Palette::textMuted);
        g.drawText(label, area.getX() - 50, juce::roundToInt(y) - 8, 44, 16,
                   juce::Justification::centredRight);
    }
    g.setColour(Palette::textBright);
    g.setFont(juce::Font(13.0f, juce::Font::bold));
    g.drawText(axis.caption, area.getX(), area.getY() - 22, area.getWidth(), 18,
               juce::Justification::centredLeft);

    // The measured cycle may start a hair before the wrap; no line is drawn across it.
    juce::Path curve;
    double lastPhase = 2.0;
    for (const auto& s : samples)
    {
        const float x = area.getX() + area.getWidth() * static_cast<float>(s.phase);
        const float y = yOf(s.value);
        if (s.phase < lastPhase)
            curve.startNewSubPath(x, y);
        else
            curve.lineTo(x, y);
        lastPhase = s.phase;
    }
    g.setColour(Palette::accent);
    g.strokePath(curve, juce::PathStrokeType(2.0f));
}

juce::Image plot(const Shape& shape)
{
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(Palette::background);

    g.setColour(Palette::textBright);
    g.setFont(juce::Font(24.0f, juce::Font::bold));
    g.drawText(shape.name, 28, 14, 300, 30, juce::Justification::centredLeft);
    g.setColour(Palette::textMuted);
    g.setFont(13.0f);
    g.drawText("one cycle, measured from the engine: rate 1/4 at 120 BPM (0.5 s), 48 kHz", 28, 40,
               width - 56, 18, juce::Justification::centredLeft);

    // Shapes built on eighths get an eighth grid, the others quarters.
    const int divisions = (shape.index == 4 || shape.index == 5) ? 8 : 4;
    const Axis axes[] = {
        {"LEVEL  (VOLUME 100%)", 0.0f, 1.0f, false, {{0.0f, "0%"}, {0.5f, "50%"}, {1.0f, "100%"}}},
        {"BALANCE  (PAN 100%)", -1.0f, 1.0f, false, {{-1.0f, "L"}, {0.0f, "C"}, {1.0f, "R"}}},
        {"CUTOFF  (FILTER 100%, CUTOFF 20000 Hz)",
         100.0f,
         30000.0f,
         true,
         {{100.0f, "100 Hz"}, {1000.0f, "1 kHz"}, {10000.0f, "10 kHz"}}},
    };
    const std::vector<Sample> traces[] = {level(shape.index), balance(shape.index),
                                          cutoff(shape.index)};
    int top = titleHeight + 28;
    for (int i = 0; i < 3; ++i)
    {
        drawPanel(g, {plotLeft, top, plotRight - plotLeft, panelHeight}, axes[i], traces[i],
                  divisions);
        top += panelHeight + panelGap;
    }

    const int axisTop = top - panelGap + 6;
    g.setColour(Palette::textMuted);
    g.setFont(12.0f);
    for (int i = 0; i <= divisions; ++i)
    {
        const int x = plotLeft + (plotRight - plotLeft) * i / divisions;
        const int common = std::gcd(i, divisions);
        const auto label = i == 0 || i == divisions
                               ? juce::String(i / divisions)
                               : juce::String(i / common) + "/" + juce::String(divisions / common);
        g.drawText(label, x - 30, axisTop, 60, 16, juce::Justification::centred);
    }
    g.drawText("cycle position", plotLeft, axisTop + 16, plotRight - plotLeft, 16,
               juce::Justification::centred);
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::String arg = argc > 1 ? juce::String(argv[1]) : juce::String();
    if (argc != 2 || arg == "--help" || arg == "-h")
    {
        std::cout << "usage: shape-plots DIRECTORY\n"
                     "Writes shape-pump.png, shape-sine.png, shape-square.png, shape-gate.png, "
                     "shape-trance.png and shape-sh.png into DIRECTORY: the level, balance and "
                     "cutoff over one cycle, measured from the engine.\n";
        return argc == 2 ? 0 : 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile(arg);
    if (!dir.isDirectory())
    {
        std::cerr << "shape-plots: no such directory: " << dir.getFullPathName() << "\n";
        return 1;
    }
    for (const auto& shape : shapes)
    {
        const auto target = dir.getChildFile(shape.file);
        if (!writePng(plot(shape), target))
        {
            std::cerr << "shape-plots: cannot write " << target.getFullPathName() << "\n";
            return 1;
        }
        std::cout << target.getFullPathName() << "\n";
    }
    return 0;
}
