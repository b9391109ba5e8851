// Any byte block loaded the renderer's way (quarn-render --state) is taken exactly when the plug-in
// takes it, and leaves the same parameter values, bit for bit, and the same saved state, byte for
// byte, as setStateInformation does: from a state off every default, as a host reloads a
// project, and from the defaults, as a fresh renderer or plug-in starts.

#include "PluginProcessor.h"
#include "RenderState.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace
{
// One more than the largest block the plug-in takes, so that "too large" is tried too.
constexpr std::size_t maxInputBytes = 65537;

juce::MemoryBlock save(QuarnProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

[[noreturn]] void fail(const char* what, const char* detail = "")
{
    std::fprintf(stderr, "renderer and plug-in disagree: %s %s\n", what, detail);
    std::abort();
}

// Bytes as text for the report: the saved states are XML after an eight-byte header.
void printState(const char* label, const juce::MemoryBlock& block)
{
    const auto* bytes = static_cast<const char*>(block.getData());
    const auto size = block.getSize();
    std::fprintf(stderr, "%s (%zu bytes): %.*s\n", label, size,
                 static_cast<int>(size > 8 ? size - 8 : 0), size > 8 ? bytes + 8 : "");
}

// A processor and a renderer setup that start from the same saved state.
struct Start
{
    QuarnProcessor processor;
    juce::MemoryBlock state;
    RenderState::Setup setup;
    bool dirty = false; // the processor has left the start

    explicit Start(const RenderState::Setup& from)
    {
        state = RenderState::save(from);
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        if (save(processor) != state)
            fail("the start state does not load into the plug-in as it is");
        if (!RenderState::load(setup, state.getData(), state.getSize()))
            fail("the start state does not load into the renderer");
    }

    void reset()
    {
        if (!dirty)
            return;
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        if (save(processor) != state)
            fail("the start state does not load back");
        dirty = false;
    }
};

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI framework;
    Start offDefaults{[]
                      {
                          // Off every default, so that a load that touches one parameter shows.
                          RenderState::Setup s;
                          const float plain[quarn::numParams] = {
                              4.0f, 6.0f, 0.37f, 0.62f, 0.45f, 1234.0f, 0.71f, 0.0f, 97.25f};
                          for (std::size_t i = 0; i < quarn::numParams; ++i)
                              RenderState::setValue(s, i, plain[i]);
                          return s;
                      }()};
    Start defaults{RenderState::Setup{}};

    Fixture()
    {
        // A renderer given no state saves what a fresh plug-in saves.
        QuarnProcessor fresh;
        if (save(fresh) != RenderState::save(RenderState::Setup{}))
            fail("on the state saved from the defaults");
    }
};

Fixture* fixture = nullptr;

// The plug-in and the renderer hold the same values, bit for bit, and save the same bytes.
void compare(QuarnProcessor& p, const RenderState::Setup& setup, bool taken)
{
    for (std::size_t i = 0; i < quarn::numParams; ++i)
    {
        const float raw = p.parameters.getRawParameterValue(quarn::params[i].id)->load();
        if (std::memcmp(&raw, &setup.values[i], sizeof raw) != 0)
        {
            std::fprintf(stderr, "plug-in %.9g, renderer %.9g (block %s by the renderer)\n",
                         static_cast<double>(raw), static_cast<double>(setup.values[i]),
                         taken ? "taken" : "refused");
            fail("on the value of", quarn::params[i].id);
        }
    }
    const auto fromPlugin = save(p);
    const auto fromRenderer = RenderState::save(setup);
    if (fromPlugin != fromRenderer)
    {
        printState("plug-in saves", fromPlugin);
        printState("renderer saves", fromRenderer);
        fail(taken ? "on the saved state of a block both take"
                   : "on the saved state after a block the renderer refuses");
    }
}

void check(Start& start, const std::uint8_t* data, std::size_t size)
{
    start.reset();
    auto setup = RenderState::Setup{start.setup.values,
                                    std::make_unique<juce::XmlElement>(*start.setup.loadedState)};
    const bool taken = RenderState::load(setup, data, size);
    if (!taken && (setup.values != start.setup.values ||
                   !setup.loadedState->isEquivalentTo(start.setup.loadedState.get(), false)))
        fail("a refused block changed the renderer's setup");

    auto& p = start.processor;
    p.setStateInformation(data, static_cast<int>(size));
    start.dirty = true;
    compare(p, setup, taken);

    // Then a parameter option on top, as "--state FILE --pan 0.5" gives it: the parameter picked
    // by the last byte, set to a plain value inside its range picked by the byte before.
    if (size < 2)
        return;
    const auto index = static_cast<std::size_t>(data[size - 1] % quarn::numParams);
    const auto& info = quarn::params[index];
    const float plain =
        info.start + (info.end - info.start) * static_cast<float>(data[size - 2]) / 255.0f;
    auto* param = p.parameters.getParameter(info.id);
    param->setValueNotifyingHost(param->convertTo0to1(plain));
    RenderState::setValue(setup, index, plain);
    compare(p, setup, taken);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fixture = new Fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    size = std::min(size, maxInputBytes);
    check(fixture->offDefaults, data, size);
    check(fixture->defaults, data, size);
    return 0;
}
