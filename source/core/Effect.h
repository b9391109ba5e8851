#pragma once

#include "core/DenormalGuard.h"
#include "core/HostTransport.h"
#include "core/ParameterTable.h"
#include "dsp/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarn
{
// The host as one block sees it: absent (nothing to follow: host sync is off, or the format has
// no transport), silent (there, but it said nothing this block, so its last report carries on),
// or reporting.
struct HostView
{
    bool present = false;
    const TransportReport* report = nullptr;
};

// What the editor shows of the last block.
struct Snapshot
{
    float phase = 0.0f;  // cycle phase of the next sample
    float bpm = 120.0f;  // tempo the block ran at, before the engine's own clamp
    bool locked = false; // the phase came from a playing host's position
};

// Everything a format does with one block, below any plug-in framework: raw parameter values to
// engine settings, following the host's tempo and position, running the engine in place, and the
// values to show. Real-time safe; denormals are flushed while it runs.
class Effect
{
public:
    void prepare(double sampleRate) noexcept;

    // Whether the block will follow a host: only then need a format ask its host.
    static bool followsHost(const ParamValues& values) noexcept;

    // What a block runs on while a host's bypass switch is off: MIX at zero, so the effect glides
    // out as a control does, without a click, and the cycle runs on.
    static ParamValues bypassed(ParamValues values) noexcept
    {
        values[mixParam] = 0.0f;
        return values;
    }

    // The engine's settings for raw values, each held inside its parameter's range (a raw value
    // may hold any bits a host or another thread stored).
    static Settings settingsFor(const ParamValues& values) noexcept;

    // Processes in place; right == left is a mono bus.
    Snapshot process(float* left, float* right, int numSamples, const ParamValues& values,
                     HostView host) noexcept;

    double getPhase() const noexcept { return engine.getPhase(); }

private:
    Engine engine;
    HostTransport transport;
    // The settings of the last values seen: hosts hand over the same values block after block,
    // and deriving them again is a good part of a short block's work.
    ParamValues lastValues{};
    Settings lastSettings;
    bool settingsKnown = false;
};

// Inline: a short block is mostly this function's own overhead, and the formats call it once
// per block from one place each.
inline Snapshot Effect::process(float* left, float* right, int numSamples,
                                const ParamValues& values, HostView host) noexcept
{
    const DenormalGuard noDenormals;

    if (!settingsKnown || std::memcmp(&values, &lastValues, sizeof values) != 0)
    {
        lastValues = values;
        lastSettings = settingsFor(values);
        settingsKnown = true;
    }
    Snapshot shown;
    shown.bpm = static_cast<float>(lastSettings.bpm);
    if (!host.present)
    {
        transport.forget();
        engine.process(left, right, numSamples, lastSettings);
    }
    else
    {
        Settings settings = lastSettings;
        const auto block = transport.update(host.report, numSamples, settings.bpm);
        if (block.hasTempo)
            settings.bpm = block.bpm;
        shown.bpm = static_cast<float>(settings.bpm);
        if (block.locked)
        {
            shown.locked = true;
            // Floor, not truncation: negative positions (a count-in) land in [0, 1) too.
            const double cycles = block.ppq / settings.cycleBeats;
            if (std::isfinite(cycles))
                engine.setPhase(cycles - std::floor(cycles));
            // The engine holds its tempo inside its range; a host beyond it still moves the
            // position at its own pace, so the cycle is lengthened or shortened to match instead,
            // or each report would drag the phase back.
            const double held = std::clamp(settings.bpm, Engine::minBpm, Engine::maxBpm);
            if (held != settings.bpm)
            {
                settings.cycleBeats *= held / settings.bpm;
                settings.bpm = held;
            }
        }
        engine.process(left, right, numSamples, settings);
    }

    shown.phase = static_cast<float>(engine.getPhase());
    return shown;
}
} // namespace quarn
