#pragma once

#include "dsp/Engine.h"

#include <cstring>

namespace quarn
{
// Reads and pokes the engine's private state for tests.
struct EngineAccess
{
    static double phase(const Engine& e) { return e.phase; }
    static float smoothCoeff(const Engine& e) { return e.smoothCoeff; }
    static float smoothShape(const Engine& e) { return e.smoothShape; }
    static float filterBlend(const Engine& e) { return e.filterBlend; }
    static float lowpassLeft(const Engine& e) { return e.lowpassLeft; }
    static float lowpassRight(const Engine& e) { return e.lowpassRight; }
    // Poking the state also drops what the engine derived from it.
    static void setLowpass(Engine& e, float value)
    {
        e.lowpassLeft = e.lowpassRight = value;
        e.held = Engine::Held{};
    }
    static void setFilterBlend(Engine& e, float value)
    {
        e.filterBlend = value;
        e.held = Engine::Held{};
    }

    // Every state member, in declaration order, for bit-exact comparison of two engines (or of an
    // engine and the reference, which has the same members).
    template <typename A, typename B> static bool sameState(const A& a, const B& b)
    {
        const double da[] = {a.sampleRate, a.phase};
        const double db[] = {b.sampleRate, b.phase};
        const float fa[] = {a.smoothCoeff,  a.smoothShape,  a.smoothVolume, a.smoothPan,
                            a.smoothFilter, a.smoothCutoff, a.smoothMix,    a.filterBlend,
                            a.lowpassLeft,  a.lowpassRight};
        const float fb[] = {b.smoothCoeff,  b.smoothShape,  b.smoothVolume, b.smoothPan,
                            b.smoothFilter, b.smoothCutoff, b.smoothMix,    b.filterBlend,
                            b.lowpassLeft,  b.lowpassRight};
        return std::memcmp(da, db, sizeof da) == 0 && std::memcmp(fa, fb, sizeof fa) == 0;
    }
};
} // namespace quarn
