// Any bytes as a whole audio file: the renderer's header walk either refuses them or describes a
// layout that holds (mono or stereo, a supported depth and rate, the audio inside the file, no
// more frames than declared), and the framework's reader, given the clean header and the audio
// the file holds, as quarn-render gives them, agrees with that layout and reads every sample to
// the value its bytes hold, decoded here independently.

#include "InputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace
{
// Frames read per call, small enough to cross many block boundaries in a seed of a few frames.
constexpr int chunkFrames = 7;

[[noreturn]] void fail(const char* what, long long detail = 0)
{
    std::fprintf(stderr, "input header invariant broken: %s (%lld)\n", what, detail);
    std::abort();
}

// How the bytes of one sample are laid out.
struct Encoding
{
    int bytes = 0;
    bool bigEndian = false;
    bool isFloat = false;
    bool unsignedBytes = false; // 8-bit WAV centres on 128
};

// WAV is little-endian with unsigned 8-bit samples; AIFF is big-endian and signed, except an
// AIFF-C file whose clean header (the COMM chunk right after the 12-byte FORM header, its
// compression type 26 bytes in) says "sowt".
Encoding encodingOf(const InputLayout& layout)
{
    Encoding e;
    e.bytes = layout.bits / 8;
    e.isFloat = layout.isFloat;
    e.bigEndian = layout.aiff;
    e.unsignedBytes = !layout.aiff && layout.bits == 8;
    const auto* header = static_cast<const unsigned char*>(layout.cleanHeader.getData());
    static constexpr std::size_t typeAt = 12 + 8 + 18;
    if (layout.aiff && layout.cleanHeader.getSize() >= typeAt + 4 &&
        std::memcmp(header + 8, "AIFC", 4) == 0 && std::memcmp(header + typeAt, "sowt", 4) == 0)
        e.bigEndian = false;
    return e;
}

// The sample a reader must deliver for these bytes: integers scaled so that full scale is 1.
float decode(const unsigned char* p, const Encoding& e)
{
    std::uint32_t word = 0;
    for (int i = 0; i < e.bytes; ++i)
        word |= std::uint32_t(p[e.bigEndian ? i : e.bytes - 1 - i]) << (8 * (e.bytes - 1 - i));
    if (e.isFloat)
    {
        float f;
        std::memcpy(&f, &word, sizeof f);
        return f;
    }
    const int bits = 8 * e.bytes;
    std::int64_t value = word;
    if (e.unsignedBytes)
        value -= 128;
    else if ((word >> (bits - 1)) != 0)
        value -= std::int64_t(1) << bits; // two's complement
    return static_cast<float>(static_cast<double>(value) / std::ldexp(1.0, bits - 1));
}

void checkLayout(const InputLayout& layout, std::size_t size)
{
    if (layout.channels < 1 || layout.channels > 2)
        fail("channels", layout.channels);
    if (layout.bits != 8 && layout.bits != 16 && layout.bits != 24 && layout.bits != 32)
        fail("bits", layout.bits);
    if (layout.isFloat && layout.bits != 32)
        fail("float samples of this depth", layout.bits);
    if (!(layout.sampleRate >= 1000.0 && layout.sampleRate <= 768000.0))
        fail("sample rate", static_cast<long long>(layout.sampleRate));
    if (layout.framesPresent < 0 || layout.framesPresent > layout.framesDeclared)
        fail("frames present beyond those declared", layout.framesPresent);
    // An AIFF's audio may start past the end of a file cut short; then it holds no frames.
    const std::int64_t frameBytes = layout.channels * layout.bits / 8;
    if (layout.dataOffset < 0 ||
        (layout.framesPresent > 0 &&
         layout.dataOffset + layout.framesPresent * frameBytes > static_cast<std::int64_t>(size)))
        fail("audio beyond the end of the file", layout.dataOffset);
    if (layout.cleanHeader.isEmpty())
        fail("no clean header");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream file(data, size, false);
    InputLayout layout;
    if (inspectInput(file, layout).isNotEmpty())
        return 0;
    checkLayout(layout, size);

    auto* clean =
        new CleanInputStream(std::make_unique<juce::MemoryInputStream>(data, size, false), layout);
    std::unique_ptr<juce::AudioFormatReader> reader(
        layout.aiff ? juce::AiffAudioFormat().createReaderFor(clean, true)
                    : juce::WavAudioFormat().createReaderFor(clean, true));
    if (reader == nullptr)
        fail("the reader refuses the clean header");
    if (static_cast<int>(reader->numChannels) != layout.channels)
        fail("the reader's channels", reader->numChannels);
    if (static_cast<int>(reader->bitsPerSample) != layout.bits)
        fail("the reader's bits", reader->bitsPerSample);
    if (reader->usesFloatingPointData != layout.isFloat)
        fail("the reader's sample type", reader->usesFloatingPointData);
    if (reader->lengthInSamples != layout.framesPresent)
        fail("the reader's length", reader->lengthInSamples);
    if (reader->sampleRate != layout.sampleRate)
        fail("the reader's sample rate", static_cast<long long>(reader->sampleRate));

    const auto encoding = encodingOf(layout);
    const std::int64_t frameBytes = layout.channels * encoding.bytes;
    juce::AudioBuffer<float> buffer(layout.channels, chunkFrames);
    for (std::int64_t start = 0; start < layout.framesPresent; start += chunkFrames)
    {
        const int n =
            static_cast<int>(std::min<std::int64_t>(chunkFrames, layout.framesPresent - start));
        if (!reader->read(&buffer, 0, n, start, true, true) || clean->readFailed())
            fail("a read failed at frame", start);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < layout.channels; ++c)
            {
                const auto* bytes =
                    data + layout.dataOffset + (start + i) * frameBytes + c * encoding.bytes;
                const float want = decode(bytes, encoding);
                const float got = buffer.getSample(c, i);
                const bool same = encoding.isFloat ? (std::memcmp(&want, &got, sizeof got) == 0 ||
                                                      (std::isnan(want) && std::isnan(got)))
                                                   : std::abs(want - got) <= 1.0e-6f;
                if (!same)
                {
                    std::fprintf(stderr, "channel %d: read %.9g where the bytes hold %.9g\n", c,
                                 static_cast<double>(got), static_cast<double>(want));
                    fail("a sample read wrong at frame", start + i);
                }
            }
    }
    return 0;
}
