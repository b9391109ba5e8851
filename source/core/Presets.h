#pragma once

#include "core/ParameterTable.h"

#include <array>

namespace quarn
{
struct Preset
{
    const char* name; // as a host lists it
    const char* slug; // for file names and identifiers: lower case, no spaces
    // shape, rate, volume, pan, filter, cutoff, mix, host, tempo: legal values of each parameter
    ParamValues values;
};

// The factory presets, each a musical use; the first is the default state.
inline constexpr std::array<Preset, 7> presets{{
    {"Default", "default", {0, 2, 0.85f, 0, 0, 20000, 1, 1, 120}},
    // Ducks hard on every beat and recovers, as a kick-keyed compressor would.
    {"Sidechain Pump", "sidechain-pump", {0, 2, 1, 0, 0.15f, 20000, 1, 1, 120}},
    // The classic gated-pad figure in sixteenths, once every two beats.
    {"Trance Gate", "trance-gate", {4, 1, 1, 0, 0, 20000, 1, 1, 120}},
    // A bar-long swing from side to side, level untouched.
    {"Slow Auto-Pan", "slow-auto-pan", {1, 0, 0, 1, 0, 20000, 1, 1, 120}},
    // Half-note low-pass sweep from 8 kHz down and back.
    {"Filter Sweep", "filter-sweep", {1, 1, 0, 0, 0.8f, 8000, 1, 1, 120}},
    // Dotted-eighth chop with a little movement, half wet.
    {"Dotted Chop", "dotted-chop", {2, 6, 0.8f, 0.3f, 0, 20000, 0.6f, 1, 120}},
    // Random steps in level, balance and tone.
    {"Random Steps", "random-steps", {5, 3, 0.5f, 0.6f, 0.5f, 6000, 1, 1, 120}},
}};
} // namespace quarn
