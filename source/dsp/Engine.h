#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace quarn
{

// Per-block input from the processor; the engine reads it during one call and keeps nothing.
struct Settings
{
    double bpm = 120.0;
    double cycleBeats = 1.0;
    int shape = 0;
    float volume = 0.85f;
    float pan = 0.0f;
    float filter = 0.0f;
    float cutoff = 20000.0f;
    float mix = 1.0f;
};

// One-pole coefficient of the 2 ms control smoothing at a sample rate.
float smoothingCoefficient(double sampleRate) noexcept;

// One-pole low-pass coefficient k = 1 - e^(-2 pi fc / sr), computed in double.
inline float lowpassCoefficient(float cutoffHz, double sampleRate) noexcept;

// The six cyclic shapes, 0 (closed) to 1 (open), at a cycle position in [0, 1).
// Any index outside 0..4 is S&H.
float shapeValue(int shape, double phase) noexcept;

// The per-sample signal path: one shape moves level, balance and a one-pole low-pass.
// Real-time safe: no allocation, no locks, no exceptions.
class Engine
{
public:
    // The tempo range the cycle runs in, in BPM; a tempo outside it is held at its nearer end.
    static constexpr double minBpm = 30.0;
    static constexpr double maxBpm = 300.0;

    void prepare(double newSampleRate) noexcept;
    void setPhase(double newPhase) noexcept { phase = newPhase; }
    double getPhase() const noexcept { return phase; }

    // Processes in place; left == right means a mono bus (never panned).
    void process(float* left, float* right, int numSamples, const Settings& settings) noexcept;

private:
    friend struct EngineAccess; // test-only inspection of the state below

    // A stepped shape's block; a block with the last quiet block's settings runs without the full
    // load and store of the working state, in fullRun, any shape's. Each a call of its own:
    // inlined, they would make the dispatch save registers for all of them.
    template <int shape, bool stereo>
    [[gnu::noinline]] void run(float* left, float* right, int numSamples,
                               const Settings& settings) noexcept;
    template <int shape, bool stereo>
    [[gnu::noinline]] void fullRun(float* left, float* right, int numSamples,
                                   const Settings& settings) noexcept;
    // Copy the state into the kernel's working set for one call, and back.
    template <typename Block> void loadBlock(Block& block, const Settings& settings) noexcept;
    template <typename Block> void saveBlock(const Block& block) noexcept;
    // The audio path's controls and low-pass memories: all a quiet block reads and writes.
    template <typename Block> void loadAudio(Block& block) noexcept;
    template <typename Block> void saveLowpass(const Block& block) noexcept;
    // Whether the next block with the same settings may be a quiet one (see Held::quiet).
    template <typename Block> void noteQuiet(const Block& block, const Settings& settings) noexcept;
    // A block with the settings of a quiet last block, for as long as its shape holds its value
    // in the stretch of the cycle it is in.
    // Returns the samples done.
    template <int shape, bool stereo>
    int quietRun(float* left, float* right, int numSamples) noexcept;

    double sampleRate = 48000.0;
    double phase = 0.0;
    float smoothCoeff = 0.01f; // fixed until the first prepare, not the 48 kHz formula
    float smoothShape = 1.0f;
    float smoothVolume = 0.85f;
    float smoothPan = 0.0f;
    float smoothFilter = 0.0f;
    float smoothCutoff = 20000.0f;
    float smoothMix = 1.0f;
    float filterBlend = 0.0f;
    float lowpassLeft = 0.0f;
    float lowpassRight = 0.0f;

    // Derived from the state above and kept so that stretches where nothing moves skip their
    // arithmetic; they never change a result. prepare() drops them.
    struct Held
    {
        // The phase increment and the clamped tempo and cycle length it was worked out from.
        double bpm = std::numeric_limits<double>::quiet_NaN();
        double cycleBeats = std::numeric_limits<double>::quiet_NaN();
        double inc = 0.0;
        // The last exp2 of the cutoff sweep and the last low-pass coefficient, with their inputs.
        float sweepArgument = std::numeric_limits<float>::quiet_NaN();
        float sweep = 1.0f;
        float cutoff = std::numeric_limits<float>::quiet_NaN();
        float lowpass = 0.0f;
        // The smoothing targets last used (shape, volume, pan, filter | cutoff, mix, blend), and
        // whether a smoothing step towards them returned its input unchanged: then every later
        // step towards the same targets does too.
        alignas(16) float controlTargets[4] = {};
        alignas(16) float levelTargets[4] = {};
        bool controlsSettled = false;
        bool othersSettled = false; // all but the shape value
        bool levelsSettled = false;
        // What the audio path derives from the smoothed values, valid once derived is set.
        bool derived = false;
        float open = 0.0f;
        float swing = 1.0f;
        float gain = 1.0f;
        float gainLeft = 1.0f;
        float gainRight = 1.0f;
        // Whether the last block left nothing that moves what the audio reads while the shape
        // holds its value: every smoothing settled, or only the shape value creeping on towards
        // a value with the same level and balance. With the same settings again, the next block
        // then needs no more than the audio and that creep.
        bool quiet = false;
        Settings settings; // the last block's
    };
    Held held;
};

inline float lowpassCoefficient(float cutoffHz, double sampleRate) noexcept
{
    constexpr double minusTwoPi = -6.283185307179586;
    return static_cast<float>(1.0 -
                              std::exp(static_cast<double>(cutoffHz) * minusTwoPi / sampleRate));
}

} // namespace quarn
