#include "Parameters.h"
#include "PluginProcessor.h"
#include "support/FakePlayHead.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Long enough for every thread to meet every other many times; the thread-sanitizer run asks
// for more through QUARN_STRESS_SECONDS.
double stressSeconds()
{
    const char* text = std::getenv("QUARN_STRESS_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 0.0;
    return seconds > 0.0 ? seconds : 1.5;
}

// The message thread handles every notification pending before it goes back to its loop, so
// threads that notify without a pause can hold it there for good, more so under a sanitizer. A
// host automates once a block; a change every 0.1 ms is still far more than any host sends.
constexpr std::chrono::microseconds producerPause{100};

juce::MemoryBlock savedStateWith(float volume, float tempo)
{
    QuarnProcessor source;
    source.parameters.getParameter(ParamIds::volume)->setValueNotifyingHost(volume);
    auto* t = source.parameters.getParameter(ParamIds::tempo);
    t->setValueNotifyingHost(t->convertTo0to1(tempo));
    juce::MemoryBlock block;
    source.getStateInformation(block);
    return block;
}
} // namespace

// Audio blocks on one thread; state saves and loads, automation and snapshot reads on others;
// on the message thread an editor is opened, timed, painted and closed again and again.
TEST(Concurrency, audioStateAutomationAndEditorsRunTogether)
{
    QuarnProcessor p;
    p.prepareToPlay(48000.0, 256);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(stressSeconds());
    std::atomic<bool> stop{false};

    // The framework's generic editor registers processor listeners, and the framework walks that
    // list without its lock whenever a parameter notifies from another thread; an editor of ours
    // listens to parameters only, which is safe. Only for the generic one are its opening and
    // closing kept apart from notifications on other threads.
    std::mutex listenerListGuard;
    std::atomic<bool> guarded{false};
    auto guard = [&]
    {
        return guarded.load() ? std::unique_lock<std::mutex>(listenerListGuard)
                              : std::unique_lock<std::mutex>();
    };
    {
        std::unique_ptr<juce::AudioProcessorEditor> probe(p.createEditorIfNeeded());
        guarded = dynamic_cast<juce::GenericAudioProcessorEditor*>(probe.get()) != nullptr;
    }
    std::atomic<long> blocks{0}, loads{0}, changes{0}, badSnapshots{0}, badSamples{0};

    std::thread audio(
        [&]
        {
            FakePlayHead head;
            p.setPlayHead(&head);
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            std::mt19937 rng(1);
            std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
            double ppq = 0.0;
            while (!stop.load())
            {
                if (blocks.load() % 3 == 0)
                    head.set(100.0 + static_cast<double>(blocks.load() % 40), true, ppq);
                else
                    head.position = {};
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample(c, i, noise(rng));
                p.processBlock(buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        if (!std::isfinite(buffer.getSample(c, i)))
                            ++badSamples;
                ppq += 256.0 / 48000.0 * 2.0;
                ++blocks;
            }
            p.setPlayHead(nullptr);
        });

    std::thread state(
        [&]
        {
            const juce::MemoryBlock saved[] = {savedStateWith(0.25f, 90.0f),
                                               savedStateWith(0.75f, 150.0f)};
            const char garbage[] = "VC2!\x10\0\0\0<QUARN_STATE/>";
            juce::MemoryBlock mine;
            for (int round = 0; !stop.load(); ++round)
            {
                const auto& block = saved[round % 2];
                const auto lock = guard();
                p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
                p.setStateInformation(garbage, sizeof(garbage));
                p.getStateInformation(mine);
                ++loads;
                std::this_thread::sleep_for(producerPause);
            }
        });

    std::thread automation(
        [&]
        {
            std::mt19937 rng(2);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            const auto params = p.getParameters();
            while (!stop.load())
            {
                auto* param =
                    params[static_cast<int>(rng() % static_cast<unsigned>(params.size()))];
                const auto lock = guard();
                param->beginChangeGesture();
                param->setValueNotifyingHost(unit(rng));
                param->endChangeGesture();
                ++changes;
                std::this_thread::sleep_for(producerPause);
            }
        });

    std::thread display(
        [&]
        {
            while (!stop.load())
            {
                const float phase = p.displayPhase.load();
                const float bpm = p.displayBpm.load();
                if (!(phase >= 0.0f && phase <= 1.0f) || !(bpm > 0.0f && std::isfinite(bpm)))
                    ++badSnapshots;
                (void)p.hostLocked.load();
                std::this_thread::yield();
            }
        });

    int editorsOpened = 0;
    // Several editors whatever the machine's speed; more if time allows.
    constexpr int minimumEditors = 5;
    while (editorsOpened < minimumEditors || std::chrono::steady_clock::now() < deadline)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        {
            const auto lock = guard();
            editor.reset(p.createEditorIfNeeded());
        }
        if (editor == nullptr)
        {
            ADD_FAILURE() << "createEditor gave no editor";
            break; // the threads must still be stopped
        }
        ++editorsOpened;
        for (int frame = 0; frame < 4; ++frame)
        {
            pumpMessages(35); // a little more than one 30 Hz tick
            juce::Image image(juce::Image::ARGB, std::max(1, editor->getWidth()),
                              std::max(1, editor->getHeight()), true);
            juce::Graphics g(image);
            editor->paintEntireComponent(g, false);
        }
        const auto lock = guard();
        editor.reset();
    }

    // Every thread has had its turn before the end, however busy the machine.
    while (blocks.load() == 0 || loads.load() == 0 || changes.load() == 0)
        std::this_thread::yield();
    stop = true;
    for (auto* t : {&audio, &state, &automation, &display})
        t->join();
    pumpMessages(20);

    EXPECT_EQ(badSamples.load(), 0);
    EXPECT_EQ(badSnapshots.load(), 0);
}
