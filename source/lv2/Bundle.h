#pragma once

#include "core/ParameterTable.h"

#include <cstdint>

// What the LV2 bundle's plug-ins, its Turtle and the hosts' tests agree on: the URIs hosts save
// in their sessions, and the port indices, the same in both variants so that one UI serves both.
namespace quarn::lv2
{
inline constexpr const char* stereoUri = "https://tessoly.com/plugins/quarn";
inline constexpr const char* monoUri = "https://tessoly.com/plugins/quarn#mono";
inline constexpr const char* uiUri = "https://tessoly.com/plugins/quarn#ui";

inline constexpr const char* binaryName = "quarn.so";
inline constexpr const char* uiBinaryName = "quarn_ui.so";

// Ports 0..8 are the parameters in table order.
enum Port : std::uint32_t
{
    phasePort = numParams, // display: cycle phase of the next sample
    bpmPort,               // display: tempo the last block ran at
    lockedPort,            // display: 1 while the cycle follows the host's position
    controlPort,           // host transport (time:Position), connection optional
    firstAudioPort
};

// Audio ports follow: inputs, then outputs; then the host's bypass switch, designated lv2:enabled,
// so that hosts switch the plug-in off through it (it glides out) instead of cutting to the dry
// signal. Last, so that every earlier port keeps the index saved sessions and hosts know.
inline constexpr std::uint32_t enabledPort(std::uint32_t channels)
{
    return firstAudioPort + 2 * channels;
}

// A control port's value as the plug-in and its UI hold it: snapped to the parameter's steps, as
// a host's automation is in every format, but a toggle is on above zero, as LV2 has it.
inline float portValue(std::size_t param, float raw) noexcept
{
    if (params[param].kind == ParamKind::toggle)
        return raw > 0.0f ? 1.0f : 0.0f;
    return legalValue(params[param], raw);
}

struct Variant
{
    const char* uri;
    const char* name;
    std::uint32_t channels;
};

inline constexpr Variant variants[]{
    {stereoUri, "Tessoly QUARN", 2},
    {monoUri, "Tessoly QUARN Mono", 1},
};
} // namespace quarn::lv2
