#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A host's play head whose answers the test sets; counts how often it is asked.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    mutable int queries = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        ++queries;
        return position;
    }

    void set(juce::Optional<double> bpm, bool playing, juce::Optional<double> ppq)
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setIsPlaying(playing);
        info.setPpqPosition(ppq);
        position = info;
    }
};
