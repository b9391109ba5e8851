#include "core/Effect.h"

#include <cmath>

namespace quarn
{
namespace
{
// The tempo moves in hundredths of a BPM.
constexpr double tempoStepsPerBpm = 100.0;
static_assert(params[tempoParam].step == 0.01f, "tempoStepsPerBpm follows the tempo's step");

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
    // A float holds most hundredths only near (97.3 as 97.2999954): run at that, a free cycle
    // would stray off the tempo's grid by up to 435 samples a day at 48 kHz.
    settings.bpm = std::round(static_cast<double>(clamped(values, tempoParam)) * tempoStepsPerBpm) /
                   tempoStepsPerBpm;
    return settings;
}
} // namespace quarn
