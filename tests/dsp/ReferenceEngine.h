#pragma once

#include "dsp/Engine.h"

namespace quarn
{
// The engine written literally, one sample at a time, exactly as its arithmetic is defined.
// It is the oracle the product engine must match to the bit; it shares no code with it.
float referenceShapeValue(int shape, double phase) noexcept;

struct ReferenceEngine
{
    void prepare(double newSampleRate) noexcept;
    void setPhase(double newPhase) noexcept { phase = newPhase; }
    double getPhase() const noexcept { return phase; }
    void process(float* left, float* right, int numSamples, const Settings& settings) noexcept;

    double sampleRate = 48000.0;
    double phase = 0.0;
    float smoothCoeff = 0.01f;
    float smoothShape = 1.0f;
    float smoothVolume = 0.85f;
    float smoothPan = 0.0f;
    float smoothFilter = 0.0f;
    float smoothCutoff = 20000.0f;
    float smoothMix = 1.0f;
    float filterBlend = 0.0f;
    float lowpassLeft = 0.0f;
    float lowpassRight = 0.0f;
};
} // namespace quarn
