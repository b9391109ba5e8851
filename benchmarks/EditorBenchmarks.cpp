#include "Parameters.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "../tests/support/EditorAccess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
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

// Full repaints of the window, children included, into a 720 x 590 image with an alpha channel,
// the kind the X11 window paints into, as the 30 Hz timer asks for them. `beforeEach` runs
// before every paint, untimed. The first paint, which fills the caches, is not timed either.
void paintLoop(benchmark::State& state, bool cached,
               const std::function<void(QuarnProcessor&, int)>& beforeEach)
{
    Framework framework;
    QuarnProcessor processor;
    setParam(processor, ParamIds::shape, static_cast<float>(state.range(0)));
    processor.displayPhase.store(0.37f);
    auto editor = std::make_unique<QuarnEditor>(processor);
    editor->stopTimer();
    EditorAccess::setCaching(*editor, cached);

    juce::Image image(juce::Image::ARGB, 720, 590, true);
    {
        juce::Graphics g(image);
        editor->paintEntireComponent(g, true);
    }

    double seconds = 0.0;
    int round = 0;
    for (auto _ : state)
    {
        if (beforeEach)
        {
            state.PauseTiming();
            beforeEach(processor, ++round);
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        {
            juce::Graphics g(image);
            editor->paintEntireComponent(g, true);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(image.getPixelAt(359, 200));
    }
    // Share of one core that 30 such paints a second take.
    state.counters["core_percent_at_30Hz"] =
        100.0 * 30.0 * seconds / static_cast<double>(state.iterations());
    editor.reset();
}

// The idle editor: nothing changed since the last paint but the snapshot.
void editorPaint(benchmark::State& state)
{
    paintLoop(state, true,
              [](QuarnProcessor& p, int round)
              { p.displayPhase.store(static_cast<float>(round % 100) / 100.0f); });
}

// The same paint with the caches switched off: everything drawn afresh, as before them.
void editorPaintUncached(benchmark::State& state)
{
    paintLoop(state, false,
              [](QuarnProcessor& p, int round)
              { p.displayPhase.store(static_cast<float>(round % 100) / 100.0f); });
}

// Automation moving one knob: its control is drawn again, nothing else.
void editorPaintWhileAutomating(benchmark::State& state)
{
    paintLoop(state, true,
              [](QuarnProcessor& p, int round)
              { setParam(p, ParamIds::volume, static_cast<float>(round % 100) / 100.0f); });
}

// A new shape on every paint: the still layer and everything over it are drawn again.
void editorPaintAfterShapeChange(benchmark::State& state)
{
    paintLoop(state, true,
              [](QuarnProcessor& p, int round)
              { setParam(p, ParamIds::shape, static_cast<float>(round % 6)); });
}

void curvePath(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QuarnEditor::curvePath(static_cast<int>(state.range(0))));
}
} // namespace

// The argument is the shape: PUMP and SINE evaluate exp or cos per column.
BENCHMARK(editorPaint)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK(editorPaintUncached)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(editorPaintWhileAutomating)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(editorPaintAfterShapeChange)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(curvePath)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
