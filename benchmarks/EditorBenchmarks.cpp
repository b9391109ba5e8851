#include "Parameters.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
// The framework's message machinery must exist while editors live.
struct Framework
{
    juce::ScopedJuceInitialiser_GUI gui;
};

void setParam(QuarnProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// One full repaint of the window, children included, into a 720 x 590 image, as the 30 Hz
// timer asks for. The argument is the shape: PUMP and SINE evaluate exp or cos per column.
void editorPaint(benchmark::State& state)
{
    Framework framework;
    QuarnProcessor processor;
    setParam(processor, ParamIds::shape, static_cast<float>(state.range(0)));
    processor.displayPhase.store(0.37f);
    auto editor = std::make_unique<QuarnEditor>(processor);
    editor->stopTimer();

    juce::Image image(juce::Image::ARGB, 720, 590, true);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        juce::Graphics g(image);
        editor->paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(359, 200));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Share of one core that 30 such paints a second take.
    state.counters["core_percent_at_30Hz"] =
        100.0 * 30.0 * elapsed.count() / static_cast<double>(state.iterations());
    editor.reset();
}

// Only the editor's own paint (background, header, display, curve, status, footer).
void editorOwnPaint(benchmark::State& state)
{
    Framework framework;
    QuarnProcessor processor;
    setParam(processor, ParamIds::shape, static_cast<float>(state.range(0)));
    auto editor = std::make_unique<QuarnEditor>(processor);
    editor->stopTimer();

    juce::Image image(juce::Image::ARGB, 720, 590, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        editor->paint(g);
        benchmark::DoNotOptimize(image.getPixelAt(359, 200));
    }
    editor.reset();
}

void curvePath(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QuarnEditor::curvePath(static_cast<int>(state.range(0))));
}
} // namespace

BENCHMARK(editorPaint)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK(editorOwnPaint)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(curvePath)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
