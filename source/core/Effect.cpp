#include "core/Effect.h"

#include "core/DenormalGuard.h"

#include <cmath>
#include <cstring>

namespace quarn
{
namespace
{
// Truncates toward zero, then clamps; NaN lands on 0.
int clampedIndex(float raw, ParamIndex index) noexcept
{
    const int last = static_cast<int>(params[index].end);
    if (!(raw >= 0.0f))
        return 0;
    if (raw >= static_cast<float>(last))
        return last;
    return static_cast<int>(raw);
}

// A NaN or an absurd level would otherwise reach the smoothing and stay there.
float clamped(const ParamValues& values, ParamIndex index) noexcept
{
    const float raw = values[index];
    const auto& info = params[index];
    if (!(raw >= info.start))
        return info.start;
    return raw > info.end ? info.end : raw;
}
} // namespace

void Effect::prepare(double sampleRate) noexcept
{
    engine.prepare(sampleRate);
    transport.prepare(sampleRate);
}

bool Effect::followsHost(const ParamValues& values) noexcept
{
    return values[hostParam] > 0.5f;
}

Settings Effect::settingsFor(const ParamValues& values) noexcept
{
    Settings settings;
    settings.shape = clampedIndex(values[shapeParam], shapeParam);
    settings.cycleBeats =
        cycleBeats[static_cast<std::size_t>(clampedIndex(values[rateParam], rateParam))];
    settings.volume = clamped(values, volumeParam);
    settings.pan = clamped(values, panParam);
    settings.filter = clamped(values, filterParam);
    settings.cutoff = clamped(values, cutoffParam);
    settings.mix = clamped(values, mixParam);
    settings.bpm = static_cast<double>(clamped(values, tempoParam));
    return settings;
}

Snapshot Effect::process(float* left, float* right, int numSamples, const ParamValues& values,
                         HostView host) noexcept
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
        if (block.locked)
        {
            shown.locked = true;
            // Floor, not truncation: negative positions (a count-in) land in [0, 1) too.
            const double cycles = block.ppq / settings.cycleBeats;
            if (std::isfinite(cycles))
                engine.setPhase(cycles - std::floor(cycles));
        }
        engine.process(left, right, numSamples, settings);
        shown.bpm = static_cast<float>(settings.bpm);
    }

    shown.phase = static_cast<float>(engine.getPhase());
    return shown;
}
} // namespace quarn
