#pragma once

#include <array>
#include <cstddef>

// The effect's nine parameters, in host index order: the one table every format, the editor's
// value texts, the plug-in descriptions and the tests read.
namespace quarn
{
enum class ParamKind
{
    choice,    // an index into a list of names, stored as a float
    toggle,    // off (0) or on (1)
    continuous // a plain value inside its range
};

// How a value reads to a person, and the unit a host may show.
enum class ParamUnit
{
    none,    // choices and toggles: their names
    percent, // 0..1 shown as 0 % to 100 %
    hertz,
    bpm
};

struct ParamInfo
{
    const char* id;   // also the LV2 port symbol and the saved state's key
    const char* name; // as hosts list it
    ParamKind kind;
    float start;
    float end;
    float step; // values snap to start + n * step
    float skew; // normalised position p maps to start + (end - start) * p^(1 / skew)
    float defaultValue;
    ParamUnit unit;
    const char* const* choices; // names of a choice's indices, else null
    int numChoices;
};

// Names of the six shapes, in index order.
inline constexpr std::array<const char*, 6> shapeNames{"PUMP", "SINE",   "SQUARE",
                                                       "GATE", "TRANCE", "S&H"};
// Names of the eight cycle lengths, parallel to cycleBeats.
inline constexpr std::array<const char*, 8> rateNames{"1 bar", "1/2",  "1/4",   "1/8",
                                                      "1/16",  "1/32", "1/8 D", "1/8 T"};
// Cycle length of each rate in quarter-note beats; "1 bar" is always four.
inline constexpr std::array<double, 8> cycleBeats{4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 0.75, 1.0 / 3.0};
static_assert(rateNames.size() == cycleBeats.size(), "every rate needs its length");

enum ParamIndex : std::size_t
{
    shapeParam,
    rateParam,
    volumeParam,
    panParam,
    filterParam,
    cutoffParam,
    mixParam,
    hostParam,
    tempoParam,
    numParams
};

// Depths, mix and tempo move in hundredths; the cutoff in whole hertz, with skew 0.3 putting the
// middle of the control near 2 kHz.
inline constexpr std::array<ParamInfo, numParams> params{{
    {"shape", "Shape", ParamKind::choice, 0.0f, static_cast<float>(shapeNames.size() - 1), 1.0f,
     1.0f, 0.0f, ParamUnit::none, shapeNames.data(), static_cast<int>(shapeNames.size())},
    {"rate", "Rate", ParamKind::choice, 0.0f, static_cast<float>(rateNames.size() - 1), 1.0f, 1.0f,
     2.0f, ParamUnit::none, rateNames.data(), static_cast<int>(rateNames.size())},
    {"volume", "VOLUME", ParamKind::continuous, 0.0f, 1.0f, 0.01f, 1.0f, 0.85f, ParamUnit::percent,
     nullptr, 0},
    {"pan", "PAN", ParamKind::continuous, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, ParamUnit::percent,
     nullptr, 0},
    {"filter", "FILTER", ParamKind::continuous, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, ParamUnit::percent,
     nullptr, 0},
    {"cutoff", "Cutoff Hz", ParamKind::continuous, 40.0f, 20000.0f, 1.0f, 0.3f, 20000.0f,
     ParamUnit::hertz, nullptr, 0},
    {"mix", "Mix", ParamKind::continuous, 0.0f, 1.0f, 0.01f, 1.0f, 1.0f, ParamUnit::percent,
     nullptr, 0},
    {"host", "Host sync", ParamKind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, ParamUnit::none, nullptr,
     0},
    {"tempo", "Manual BPM", ParamKind::continuous, 30.0f, 300.0f, 0.01f, 1.0f, 120.0f,
     ParamUnit::bpm, nullptr, 0},
}};

// A plain value of every parameter, in table order: choices as their index, the toggle as 0 or 1.
using ParamValues = std::array<float, numParams>;

// Each parameter's default as a host holds it: the legal value nearest the table's default.
ParamValues defaultValues() noexcept;

// The index of a parameter id, or numParams when there is none.
std::size_t findParam(const char* id) noexcept;

// The host-facing mapping of a value to 0..1 and back, float operation for float operation as
// the plug-in framework's normalisable range does it (snapping included), so that every format
// lands on the same value for the same setting.
float snapToLegal(const ParamInfo& info, float plain) noexcept;
float toNormalised(const ParamInfo& info, float plain) noexcept;
float fromNormalised(const ParamInfo& info, float normalised) noexcept;

// What a parameter holds once a host has set it to a plain value through the normalised
// interface: the nearest legal value, held inside the range.
float legalValue(const ParamInfo& info, float plain) noexcept;
} // namespace quarn
