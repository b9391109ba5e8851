/*
 * Converts parameter values between plain units and a host's 0..1 scale, and finds parameters by
 * id. Both directions go through snapToLegal: toNormalised snaps before scaling, fromNormalised
 * after it. legalValue chains the two, and defaultValues runs each table default through that
 * round trip.
 */
#include "core/ParameterTable.h"

#include <cmath>
#include <cstring>

namespace quarn
{
namespace
{
float clampToUnit(float value) noexcept
{
    return value < 0.0f ? 0.0f : (1.0f < value ? 1.0f : value);
}
} // namespace

ParamValues defaultValues() noexcept
{
    ParamValues values{};
    for (std::size_t i = 0; i < numParams; ++i)
        values[i] = legalValue(params[i], params[i].defaultValue);
    return values;
}

std::size_t findParam(const char* id) noexcept
{
    // A null id matches nothing and ends at numParams, so check the result before indexing with
    // it.
    for (std::size_t i = 0; i < numParams; ++i)
        if (id != nullptr && std::strcmp(params[i].id, id) == 0)
            return i;
    return numParams;
}

float snapToLegal(const ParamInfo& info, float v) noexcept
{
    // A choice goes to the nearest index as the framework's choice parameter rounds it, in the
    // current rounding mode: a half goes to the even index ("2.5" is 2), not up.
    if (info.kind == ParamKind::choice)
        return static_cast<float>(std::nearbyint(
            static_cast<double>(v < info.start ? info.start : (info.end < v ? info.end : v))));
    if (info.step > 0.0f)
        v = info.start + info.step * std::floor((v - info.start) / info.step + 0.5f);
    // Clamping follows the snap because rounding to a step can pass the end; an empty range yields
    // start.
    return (v <= info.start || info.end <= info.start) ? info.start
                                                       : (v >= info.end ? info.end : v);
}

float toNormalised(const ParamInfo& info, float plain) noexcept
{
    const float proportion =
        clampToUnit((snapToLegal(info, plain) - info.start) / (info.end - info.start));
    return info.skew == 1.0f ? proportion : std::pow(proportion, info.skew);
}

float fromNormalised(const ParamInfo& info, float normalised) noexcept
{
    float proportion = clampToUnit(normalised);
    // Zero skips the logarithm. For the cutoff, 0.5 becomes exp(ln 0.5 / 0.3), about 0.099, which
    // snaps to 2020 Hz.
    if (info.skew != 1.0f && proportion > 0.0f)
        proportion = std::exp(std::log(proportion) / info.skew);
    return snapToLegal(info, info.start + (info.end - info.start) * proportion);
}

float legalValue(const ParamInfo& info, float plain) noexcept
{
    return fromNormalised(info, toNormalised(info, plain));
}
} // namespace quarn
