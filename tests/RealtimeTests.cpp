/*
 * Drives the whole processor through 4000 blocks in stereo and again in mono, counting heap
 * allocations only while a block is being processed. Parameter writes, play head reports and
 * buffer resizing come before the counter is armed, so what they allocate is left out. The second
 * test makes two known allocations, one by malloc and one by operator new, because a count of zero
 * means nothing unless the counter can see them.
 */
#include "PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/FakePlayHead.h"

#include <gtest/gtest.h>

#include <random>

TEST(Realtime, processBlockNeverAllocates)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);

    for (int channels : {2, 1})
    {
        QuarnProcessor p;
        const auto set =
            channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE(p.setBusesLayout({{set}, {set}}));
        p.prepareToPlay(44100.0, 1024);
        FakePlayHead head;
        p.setPlayHead(&head);
        juce::AudioBuffer<float> buffer(channels, 1024);
        juce::MidiBuffer midi;
        double ppq = 0.0;
        std::size_t allocations = 0;

        for (int block = 0; block < 4000; ++block)
        {
            for (auto* param : p.getParameters())
                param->setValueNotifyingHost(unit(rng));
            switch (block % 4)
            {
            case 0:
                head.position = {};
                break;
            case 1:
                // block is odd here, so the tempos run from 91 to 139 BPM.
                head.set(90.0 + block % 50, true, ppq);
                break;
            case 2:
                head.set(128.0, false, {});
                break;
            default:
                break; // carries on from the last report
            }
            // Zero is a legal draw, so empty blocks are covered; 1024 is the size given to
            // prepareToPlay.
            const int n = std::uniform_int_distribution<int>(0, 1024)(rng);
            buffer.setSize(channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample(c, i, unit(rng) * 2.0f - 1.0f);
            // Two beats a second is 120 BPM, so the position usually drifts against the tempo
            // reported above.
            ppq += n / 44100.0 * 2.0;

            AllocationCounter::arm();
            // A host's bypass switch comes and goes now and then.
            if (block % 7 == 3)
                p.processBlockBypassed(buffer, midi);
            else
                p.processBlock(buffer, midi);
            allocations += AllocationCounter::disarm();
        }
        EXPECT_EQ(allocations, 0u) << channels << " channel(s)";
    }
}

TEST(Realtime, counterSeesAllocations)
{
    // Through volatile pointers so the compiler cannot elide the pair.
    void* (*volatile allocate)(std::size_t) = std::malloc;
    void* (*volatile allocateObject)(std::size_t) = ::operator new;
    AllocationCounter::arm();
    void* raw = allocate(16);
    void* object = allocateObject(16);
    const auto seen = AllocationCounter::disarm();
    ::operator delete(object);
    std::free(raw);
    EXPECT_EQ(seen, 2u);
}
