// The audio path under whatever a host or a corrupted automation lane can hand it: raw parameter
// values out of range or not numbers at all, any block size, play heads with missing or absurd
// answers, and input full of NaN, infinities and denormals. Finite input must give finite output,
// and nothing on the audio thread may allocate.

#include "Parameters.h"
#include "PluginProcessor.h"
#include "support/FakePlayHead.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

// libFuzzer finds both entry points by their C names, so names, linkage and signatures must stay
// as they are.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace
{
// Sizes the sample buffers and is the block size promised to prepareToPlay, so no block may be
// longer.
constexpr int maxBlock = 8192;
constexpr int maxBlocksPerInput = 24;
// Input this loud is already broken audio; beyond it the sums in the filter may overflow.
constexpr float finiteInputLimit = 1.0e30f;

// Thread-local, so allocations made by other threads while a block is being processed are not
// blamed on it.
thread_local bool counting = false;
thread_local long allocations = 0;

// Runs inside the allocator for each allocation, so it must not allocate anything itself.
void onMalloc(const volatile void*, std::size_t)
{
    if (counting)
        ++allocations;
}
void onFree(const volatile void*) {}

// Aborting is what makes libFuzzer report the input as a crash and save it for replay.
[[noreturn]] void fail(const char* what, long detail)
{
    std::fprintf(stderr, "audio path invariant broken: %s (%ld)\n", what, detail);
    std::abort();
}

// Draws from one of three sources: known edge values, ordinary numbers between -2 and 2, or any
// 32-bit pattern. The first two reach cases that random bits would seldom hit, such as exactly
// 20000.
float pickFloat(FuzzedDataProvider& in)
{
    static constexpr float specials[] = {0.0f,
                                         -0.0f,
                                         1.0f,
                                         -1.0f,
                                         0.5f,
                                         1.0e-40f, // denormal
                                         -1.0e-42f,
                                         std::numeric_limits<float>::min(),
                                         std::numeric_limits<float>::max(),
                                         -std::numeric_limits<float>::max(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         std::numeric_limits<float>::quiet_NaN(),
                                         1.0e30f,
                                         30.0f,
                                         300.0f,
                                         20000.0f,
                                         1.0e9f};
    switch (in.ConsumeIntegralInRange<int>(0, 2))
    {
    case 0:
        return in.PickValueInArray(specials);
    case 1:
        return in.ConsumeFloatingPointInRange<float>(-2.0f, 2.0f);
    default:
    {
        const auto bits = in.ConsumeIntegral<std::uint32_t>();
        float f;
        // Copying the bits keeps NaN payloads and denormals as drawn, and avoids the undefined
        // behaviour of a pointer cast.
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    }
}

// An empty result stands for a host that gives no answer for this field.
juce::Optional<double> pickHostDouble(FuzzedDataProvider& in)
{
    static constexpr double specials[] = {0.0,
                                          -0.0,
                                          -120.0,
                                          120.0,
                                          1.0e-300,
                                          1.0e300,
                                          -1.0e300,
                                          4.9e-324,
                                          std::numeric_limits<double>::max(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN(),
                                          1.0e15,
                                          -0.25};
    switch (in.ConsumeIntegralInRange<int>(0, 3))
    {
    case 0:
        return {};
    case 1:
        return in.PickValueInArray(specials);
    case 2:
        return in.ConsumeFloatingPointInRange<double>(-1.0e6, 1.0e6);
    default:
        // This call spans the finite doubles, so infinities and NaN come from the table above.
        return in.ConsumeFloatingPoint<double>();
    }
}

void fillInput(FuzzedDataProvider& in, float* samples, int n)
{
    switch (in.ConsumeIntegralInRange<int>(0, 4))
    {
    case 0: // full-scale square
        // The sign flips every 37 samples, a period of 74 that does not line up with power-of-two
        // block sizes.
        for (int i = 0; i < n; ++i)
            samples[i] = (i / 37) % 2 == 0 ? 1.0f : -1.0f;
        break;
    case 1: // silence after signal: the filter and smoothing decay through the denormal range
        for (int i = 0; i < n; ++i)
            samples[i] = 0.0f;
        break;
    case 2: // denormals
        for (int i = 0; i < n; ++i)
            samples[i] = (i % 2 == 0 ? 1.0e-40f : -3.0e-39f);
        break;
    default: // values from the input, repeated over the block
    {
        float pattern[16];
        for (auto& p : pattern)
            p = pickFloat(in);
        // Since 7 and 16 share no factor, each run of 16 samples uses all 16 values; i / 16 then
        // shifts the order by one per run. Sample 1 takes value 7, sample 16 takes value 1, and
        // the sequence repeats after 256 samples.
        for (int i = 0; i < n; ++i)
            samples[i] = pattern[(i * 7 + i / 16) % 16];
        break;
    }
    }
}

// Built once and reused by all inputs, so the framework starts a single time and the large buffers
// are not reallocated. There are three channels because a block may carry one more than stereo;
// input holds copies of just the two that are checked.
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI framework;
    std::vector<float> channels[3] = {std::vector<float>(maxBlock), std::vector<float>(maxBlock),
                                      std::vector<float>(maxBlock)};
    std::vector<float> input[2] = {std::vector<float>(maxBlock), std::vector<float>(maxBlock)};
};

// Set by LLVMFuzzerInitialize, which libFuzzer calls before the first input, and kept until the
// process ends.
Fixture* fixture = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fixture = new Fixture();
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    auto& f = *fixture;

    // A fresh processor per input keeps state from leaking between runs, so a saved input replays
    // on its own.
    QuarnProcessor p;
    const bool mono = in.ConsumeBool();
    const auto set = mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    p.setBusesLayout({{set}, {set}});

    // Besides usual rates, the list holds zero, negative, tiny, huge and non-finite ones, which
    // the processor must survive too.
    const double sampleRates[] = {8000.0,
                                  44100.0,
                                  48000.0,
                                  384000.0,
                                  0.0,
                                  -48000.0,
                                  0.5,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  1.0e12};
    p.prepareToPlay(in.PickValueInArray(sampleRates), maxBlock);

    FakePlayHead head;
    if (in.ConsumeBool())
        p.setPlayHead(&head);

    // Storing through these atomics skips the range limits that setValueNotifyingHost goes
    // through, which is how NaN or out-of-range values reach the audio path.
    std::atomic<float>* raw[quarn::numParams];
    for (std::size_t i = 0; i < quarn::numParams; ++i)
        raw[i] = p.parameters.getRawParameterValue(quarn::params[i].id);

    juce::MidiBuffer midi;
    const int numBlocks = in.ConsumeIntegralInRange<int>(1, maxBlocksPerInput);
    // Stops once the data runs out, as the provider would then return only default values. An
    // empty input therefore tests construction and preparation without processing a block.
    for (int block = 0; block < numBlocks && in.remaining_bytes() > 0; ++block)
    {
        // Parameters: some through the framework (always in range), some raw, any bits.
        for (std::size_t i = 0; i < quarn::numParams; ++i)
            switch (in.ConsumeIntegralInRange<int>(0, 2))
            {
            // Leaves the parameter as it was, so a bad raw value from an earlier block can persist
            // through later ones.
            case 0:
                break;
            case 1:
                p.getParameters()[static_cast<int>(i)]->setValueNotifyingHost(
                    in.ConsumeProbability<float>());
                break;
            default:
                raw[i]->store(pickFloat(in));
                break;
            }

        if (in.ConsumeBool())
            head.position = {};
        else
            head.set(pickHostDouble(in), in.ConsumeBool(), pickHostDouble(in));

        // Empty, single-sample and full blocks get a case each, because a plain draw from 0 to
        // 8192 would rarely produce them.
        int n = 0;
        switch (in.ConsumeIntegralInRange<int>(0, 3))
        {
        case 0:
            n = 0;
            break;
        case 1:
            n = 1;
            break;
        case 2:
            n = maxBlock;
            break;
        default:
            n = in.ConsumeIntegralInRange<int>(0, maxBlock);
            break;
        }
        // Hosts have been seen to pass fewer or more channels than the layout.
        const int numChannels = in.ConsumeIntegralInRange<int>(0, 3);
        // Only the first numChannels entries are set, so nothing may read beyond them.
        float* pointers[3];
        for (int c = 0; c < numChannels; ++c)
        {
            pointers[c] = f.channels[c].data();
            fillInput(in, pointers[c], n);
            // Processing overwrites the samples in place, so the check below needs this copy to
            // know what went in.
            if (c < 2)
                std::copy(pointers[c], pointers[c] + n, f.input[c].begin());
        }
        // Wraps the fixture's memory rather than copying it, so results can be read back through
        // pointers. It is built before counting starts, to keep its own setup out of the count.
        juce::AudioBuffer<float> buffer(pointers, numChannels, n);

        counting = true;
        allocations = 0;
        p.processBlock(buffer, midi);
        // Counting ends before any report, since printing may itself allocate.
        counting = false;
        if (allocations != 0)
            fail("processBlock allocated", allocations);

        // Left and right have their own filter memories; a mono bus uses only the first channel.
        const int checked = std::min(numChannels, 2);
        for (int c = 0; c < checked; ++c)
        {
            bool finiteSoFar = true;
            for (int i = 0; i < n; ++i)
            {
                const float x = f.input[c][static_cast<std::size_t>(i)];
                // One bad sample may spoil only itself: the memories recover on the next.
                finiteSoFar = std::isfinite(x) && std::abs(x) <= finiteInputLimit;
                if (finiteSoFar && !std::isfinite(pointers[c][i]))
                    fail("finite input gave a non-finite sample at", i);
            }
        }

        const float phase = p.displayPhase.load();
        // The negated range test also catches NaN, which would slip past a check for below 0 or
        // above 1. Blocks without channels are exempt.
        if (numChannels > 0 && !(phase >= 0.0f && phase <= 1.0f))
            fail("display phase outside [0, 1]", block);
    }
    // Locals are destroyed in reverse order, so head goes before p; clearing the pointer keeps the
    // processor from holding a dead play head.
    p.setPlayHead(nullptr);
    return 0;
}
