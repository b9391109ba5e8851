#pragma once

#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>

// The renderer walks a WAV or AIFF header itself before any audio reader sees the file: damaged
// headers get a precise complaint, and the framework's readers, which trust the sizes they find
// and allocate or loop on them, only ever get a clean, minimal copy of the header.
struct InputLayout
{
    bool aiff = false;
    int channels = 0;
    int bits = 0;
    bool isFloat = false;
    double sampleRate = 0.0;
    std::int64_t dataOffset = 0;     // first audio byte in the file
    std::int64_t framesDeclared = 0; // what the header claims
    std::int64_t framesPresent = 0;  // whole frames the file really holds, never more than claimed
    juce::MemoryBlock cleanHeader;   // a minimal header for exactly framesPresent frames
};

// Fills layout and returns an empty string, or returns what is wrong, worded to follow the file
// name ("is cut short in its header").
juce::String inspectInput(juce::InputStream& in, InputLayout& layout);

// The clean header followed by the audio bytes present in the file. readFailed() tells whether a
// read of the file came back short, which a reader would otherwise turn into silence.
class CleanInputStream : public juce::InputStream
{
public:
    CleanInputStream(const juce::File& file, const InputLayout& layout);
    // The same over any stream holding the whole file; null counts as one that did not open.
    CleanInputStream(std::unique_ptr<juce::InputStream> source, const InputLayout& layout);

    bool openedOk() const { return source != nullptr; }
    bool readFailed() const { return failed; }

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read(void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition(juce::int64 newPosition) override;

private:
    std::unique_ptr<juce::InputStream> source;
    juce::MemoryBlock header;
    std::int64_t dataOffset;
    std::int64_t dataBytes;
    std::int64_t position = 0;
    bool failed = false;
};
