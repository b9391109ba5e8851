/*
 * Checks a WAV or AIFF file before it is decoded and presents it to the framework's reader in a
 * simplified form. inspectInput() tells the formats apart and hands over to a chunk walker, which
 * fills an InputLayout with the format, the place and length of the audio, and a newly built
 * header. CleanInputStream then takes that layout and joins the new header to the audio bytes of
 * the original file, so the other chunks are left out. A layout is fit for the stream only after
 * inspectInput() has returned an empty string; any other result is the reason for refusal.
 */
#include "InputFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Below a telephone line's rate or above the fastest converters sold: a damaged header, not audio.
static constexpr double minSampleRate = 1000.0;
static constexpr double maxSampleRate = 768000.0;
// A format chunk is 16 to 40 bytes (plus an AIFF-C compression name of at most 255); more is
// damage, and copying it into the clean header would carry the damage along.
static constexpr std::uint32_t maxFormatChunkBytes = 1024;
// WAVE_FORMAT_* tags, and the tag of WAVE_FORMAT_EXTENSIBLE that defers to a sub-format GUID.
static constexpr int wavPcm = 1;
static constexpr int wavFloat = 3;
static constexpr int wavExtensible = 0xFFFE;
// The fixed tail of the KSDATAFORMAT_SUBTYPE GUIDs; the first two bytes hold the format tag.
static constexpr unsigned char guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// A RIFF chunk size that fits in its 32-bit field, with room for the header around it.
static constexpr std::int64_t maxRiffBytes = 0xFFFFFF00;

// The readers below put numbers together byte by byte, so they work at any alignment and on either
// byte order. The cast before the shift keeps a top byte of 0x80 or more out of the sign bit of an
// int.
std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
int le16(const unsigned char* p)
{
    return p[0] | p[1] << 8;
}
std::uint32_t be32(const unsigned char* p)
{
    return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 |
           std::uint32_t(p[0]) << 24;
}
int be16(const unsigned char* p)
{
    return p[1] | p[0] << 8;
}
std::uint64_t le64(const unsigned char* p)
{
    return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}

// The 80-bit IEEE extended number AIFF stores its sample rate in.
double extendedToDouble(const unsigned char* p)
{
    // 15 bits of exponent; the top bit of the first byte is the sign and is handled at the end.
    const int exponent = (p[0] & 0x7F) << 8 | p[1];
    const std::uint64_t mantissa = std::uint64_t(be32(p + 2)) << 32 | be32(p + 6);
    // Infinity and NaN share this exponent. Both become NaN, which checkCommon() refuses as a
    // sample rate.
    if (exponent == 0x7FFF)
        return std::nan("");
    // The mantissa is a whole number with its leading bit at 63, hence the extra 63 beside the
    // bias of 16383. For 44100 the exponent is 16398 and the mantissa 44100 * 2^48, so the scale
    // is 2^-48 and the result is exact.
    const double magnitude = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -magnitude : magnitude;
}

// A whole number, at least 1, as an 80-bit extended number: its exponent, then its bits from the
// top one down in a 64-bit mantissa.
void putWholeExtended(unsigned char* p, std::uint32_t whole)
{
    // Looks for the highest set bit, which exists because the argument is at least 1; zero would
    // never end the loop. 44100 has it at 15, giving exponent 16398 (bytes 40 0E) and a mantissa
    // that begins AC 44.
    int top = 31;
    while ((whole >> top) == 0)
        --top;
    const int exponent = 16383 + top;
    const std::uint64_t mantissa = std::uint64_t(whole) << (63 - top);
    p[0] = static_cast<unsigned char>(exponent >> 8);
    p[1] = static_cast<unsigned char>(exponent);
    for (int i = 0; i < 8; ++i)
        p[2 + i] = static_cast<unsigned char>(mantissa >> (8 * (7 - i)));
}

// Seeks first, so callers need not care where the last read ended. A short read counts as a
// failure. The length is narrowed to int, so this is for headers and small chunks, not for audio.
bool readAt(juce::InputStream& in, std::int64_t position, void* dest, std::int64_t bytes)
{
    return in.setPosition(position) && in.read(dest, static_cast<int>(bytes)) == bytes;
}

juce::String chunkName(const unsigned char* p)
{
    juce::String name;
    // The name comes from the file and ends up in a message, so bytes outside printable ASCII are
    // shown as question marks.
    for (int i = 0; i < 4; ++i)
        name += juce::juce_wchar(p[i] >= 0x20 && p[i] < 0x7F ? p[i] : '?');
    return "\"" + name + "\"";
}

void put32(juce::MemoryOutputStream& out, std::uint32_t value, bool bigEndian)
{
    bigEndian ? out.writeIntBigEndian(static_cast<int>(value))
              : out.writeInt(static_cast<int>(value));
}

// Returns an empty string when the format is supported, otherwise a phrase that continues a
// sentence about the file. After it passes, a frame has at least one whole byte, which the
// divisions by the frame size in both walkers rely on.
juce::String checkCommon(const InputLayout& layout)
{
    if (layout.channels < 1 || layout.channels > 2)
        return "has " + juce::String(layout.channels) +
               " channels; only mono and stereo are supported";
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(layout.sampleRate >= minSampleRate && layout.sampleRate <= maxSampleRate))
        return "has an unusable sample rate (" + juce::String(layout.sampleRate) + " Hz)";
    // Comes before the general test of the bits, so 64-bit float gets the message about floating
    // point.
    if (layout.isFloat && layout.bits != 32)
        return "has " + juce::String(layout.bits) +
               "-bit floating-point samples; only 32-bit float is supported";
    if (layout.bits != 8 && layout.bits != 16 && layout.bits != 24 && layout.bits != 32)
        return "has " + juce::String(layout.bits) + "-bit samples; 8, 16, 24 or 32 are supported";
    return {};
}

// Walks the chunks up to the audio, then builds a header of just the format and data chunks. The
// format has to come first, because the data size is counted in frames.
juce::String inspectWav(juce::InputStream& in, std::int64_t fileSize, bool rf64,
                        InputLayout& layout)
{
    juce::MemoryBlock fmt;
    std::int64_t rf64DataBytes = -1;
    // Past the four-letter tag, the size and "WAVE". The overall size in the file is not used; the
    // real file length sets the limits.
    std::int64_t position = 12;
    std::uint32_t blockAlign = 0;
    for (;;)
    {
        unsigned char head[8];
        if (fileSize - position < 8)
            return fmt.isEmpty() ? "has no format chunk" : "has no audio data chunk";
        if (!readAt(in, position, head, 8))
            return "cannot be read";
        const std::uint32_t size = le32(head + 4);
        const std::int64_t body = position + 8;
        const std::int64_t available = fileSize - body;

        // Handled before the size check below, because audio that is cut short is still usable,
        // while any other chunk that overruns the file is an error.
        if (std::memcmp(head, "data", 4) == 0)
        {
            if (fmt.isEmpty())
                return "has its audio data before its format chunk";
            std::int64_t declared = size;
            // In RF64 a 32-bit size of all ones means that the true size stands in the ds64 chunk,
            // read earlier in the walk.
            if (rf64 && size == 0xFFFFFFFF && rf64DataBytes >= 0)
                declared = rf64DataBytes;
            layout.dataOffset = body;
            // Both counts are whole frames, with a partial last frame dropped. With 4-byte frames,
            // a chunk that declares 4000 bytes in a file holding 1002 more gives 1000 declared and
            // 250 present. blockAlign is not zero here, as a format chunk has been accepted.
            layout.framesDeclared = declared / blockAlign;
            layout.framesPresent = std::min(declared, available) / blockAlign;
            break;
        }
        if (size > available)
            return std::memcmp(head, "fmt ", 4) == 0
                       ? juce::String("is cut short in its format chunk")
                       : "is damaged: its " + chunkName(head) +
                             " chunk runs past the end of the file";

        if (std::memcmp(head, "ds64", 4) == 0 && rf64)
        {
            unsigned char ds64[16];
            // The chunk holds the RIFF size, the data size, the sample count and a table length,
            // 28 bytes at least; the first two are enough here.
            if (size < 28 || !readAt(in, body, ds64, 16))
                return "has a damaged \"ds64\" chunk";
            // Capped before the cast, so a huge value cannot turn negative and pass for "no size
            // seen".
            rf64DataBytes = static_cast<std::int64_t>(
                std::min<std::uint64_t>(le64(ds64 + 8), std::uint64_t(INT64_MAX)));
        }
        else if (std::memcmp(head, "fmt ", 4) == 0 && fmt.isEmpty())
        {
            if (size < 16 || size > maxFormatChunkBytes)
                return "has a damaged format chunk (" + juce::String(size) + " bytes)";
            // Room for the chunk's own 8-byte head, its body and the pad byte of an odd size. The
            // block is zeroed and the pad byte is not read, so a size of 17 gives 26 bytes with a
            // zero at the end.
            fmt.setSize(8 + size + (size & 1), true);
            if (!readAt(in, position, fmt.getData(), 8 + size))
                return "cannot be read";
            // Tag, channels, rate, byte rate, block align, bits at 0, 2, 4, 8, 12, 14; an
            // extensible chunk's sub-format GUID at 24.
            const auto* f = static_cast<const unsigned char*>(fmt.getData()) + 8;
            int tag = le16(f);
            if (tag == wavExtensible)
            {
                if (size < 40)
                    return "has a damaged format chunk (" + juce::String(size) + " bytes)";
                // Bytes 24 and 25 carry the format tag; the remaining 14 must match the standard
                // tail for that tag to mean anything.
                if (std::memcmp(f + 26, guidTail, sizeof(guidTail)) != 0)
                    return "uses an unsupported sample format (unknown sub-format)";
                tag = le16(f + 24);
            }
            if (tag != wavPcm && tag != wavFloat)
                return "uses an unsupported sample format (format tag " + juce::String(tag) + ")";
            layout.isFloat = tag == wavFloat;
            layout.channels = le16(f + 2);
            layout.sampleRate = le32(f + 4);
            blockAlign = static_cast<std::uint32_t>(le16(f + 12));
            layout.bits = le16(f + 14);
            const auto problem = checkCommon(layout);
            if (problem.isNotEmpty())
                return problem;
            // 16-bit stereo gives 4. Samples stored in wider containers, such as 24 bits in 4
            // bytes, do not match and are refused, since the byte counts here and in
            // CleanInputStream assume packed samples.
            const auto expected = static_cast<std::uint32_t>(layout.channels * layout.bits / 8);
            if (blockAlign != expected)
                return "has a block align of " + juce::String(blockAlign) + " where " +
                       juce::String(expected) + " is expected";
        }
        // Chunks start on even offsets: a body of 5 bytes takes up 6. The size was checked against
        // the file, so the walk moves forward by at least 8 bytes each time and comes to an end.
        position = body + size + (size & 1);
    }

    // The framework reads sizes from the fmt chunk and the data chunk only; give it no more.
    const std::int64_t dataBytes = layout.framesPresent * blockAlign;
    // What follows the size field: "WAVE", the format chunk, the 8-byte data head and the audio.
    // Beyond the limit, RF64 is written instead, with its sizes in 64 bits.
    const bool big = 4 + static_cast<std::int64_t>(fmt.getSize()) + 8 + dataBytes > maxRiffBytes;
    // Writes into the layout's own block, replacing its contents.
    juce::MemoryOutputStream out(layout.cleanHeader, false);
    out.write(big ? "RF64" : "RIFF", 4);
    put32(out,
          big ? 0xFFFFFFFF
              : static_cast<std::uint32_t>(4 + static_cast<std::int64_t>(fmt.getSize()) + 8 +
                                           dataBytes),
          false);
    out.write("WAVE", 4);
    if (big)
    {
        static constexpr int ds64Bytes = 28;
        out.write("ds64", 4);
        put32(out, ds64Bytes, false);
        // Here the total also includes the ds64 chunk itself, 8 bytes of head and 28 of body.
        out.writeInt64(4 + 8 + ds64Bytes + static_cast<std::int64_t>(fmt.getSize()) + 8 +
                       dataBytes);
        out.writeInt64(dataBytes);
        out.writeInt64(layout.framesPresent);
        put32(out, 0, false); // no table of other chunk sizes
    }
    // Goes out with the head and pad byte it was read with. The audio is to follow directly after
    // the data head written next.
    out.write(fmt.getData(), fmt.getSize());
    out.write("data", 4);
    put32(out, big ? 0xFFFFFFFF : static_cast<std::uint32_t>(dataBytes), false);
    return {};
}

// Collects COMM and SSND in either order and stops as soon as it has both. The header it builds
// has COMM first, whatever the order in the file.
juce::String inspectAiff(juce::InputStream& in, std::int64_t fileSize, bool aifc,
                         InputLayout& layout)
{
    juce::MemoryBlock comm;
    std::int64_t position = 12;
    // Stays 0 until COMM is accepted; placeAudio divides by it and so must not run earlier.
    std::int64_t frameBytes = 0;
    // Chunks come in any order in AIFF: the audio may come before the format that describes it.
    std::int64_t ssndBody = -1;
    std::uint32_t ssndSize = 0;
    std::int64_t ssndOffset = 0;
    const auto placeAudio = [&]
    {
        // Three limits apply: the frames COMM declares, the room in SSND after its 8 fixed bytes
        // and its offset, and what the file really holds. With 100 frames of 4 bytes, a chunk of
        // 408 bytes, no offset and 202 bytes left in the file, 50 frames are present.
        const std::int64_t declared =
            std::min<std::int64_t>(layout.framesDeclared * frameBytes,
                                   static_cast<std::int64_t>(ssndSize) - 8 - ssndOffset);
        layout.dataOffset = ssndBody + 8 + ssndOffset;
        // An offset that points past the end of a shortened file would give a negative length; it
        // counts as no audio.
        layout.framesPresent =
            std::max<std::int64_t>(0, std::min(declared, fileSize - layout.dataOffset)) /
            frameBytes;
    };
    for (;;)
    {
        unsigned char head[8];
        if (fileSize - position < 8)
            return comm.isEmpty() ? "has no format chunk" : "has no audio data chunk";
        if (!readAt(in, position, head, 8))
            return "cannot be read";
        const std::uint32_t size = be32(head + 4);
        const std::int64_t body = position + 8;
        const std::int64_t available = fileSize - body;

        // A second SSND does not get in here and is stepped over like any unknown chunk.
        if (std::memcmp(head, "SSND", 4) == 0 && ssndBody < 0)
        {
            unsigned char ssnd[8];
            // The size is tested first, so that size - 8 cannot wrap round. The offset must stay
            // inside the chunk.
            if (size < 8 || available < 8 || !readAt(in, body, ssnd, 8) || be32(ssnd) > size - 8)
                return "has a damaged \"SSND\" chunk";
            ssndBody = body;
            ssndSize = size;
            ssndOffset = be32(ssnd);
            // With the format known, audio that is cut short is accepted, as in WAV; placeAudio
            // works out how much there is.
            if (!comm.isEmpty())
                break;
            // A file cut short in its audio has nothing after it to find the format in.
            if (size > available)
                return "has no format chunk";
            position = body + size + (size & 1);
            continue;
        }
        if (size > available)
            return std::memcmp(head, "COMM", 4) == 0
                       ? juce::String("is cut short in its format chunk")
                       : "is damaged: its " + chunkName(head) +
                             " chunk runs past the end of the file";

        if (std::memcmp(head, "COMM", 4) == 0 && comm.isEmpty())
        {
            // The plain COMM chunk has 18 bytes: channels, frame count, bits and the 80-bit rate.
            if (size < 18 || size > maxFormatChunkBytes)
                return "has a damaged format chunk (" + juce::String(size) + " bytes)";
            comm.setSize(8 + size + (size & 1), true);
            if (!readAt(in, position, comm.getData(), 8 + size))
                return "cannot be read";
            // Channels, frames, bits, 80-bit rate at 0, 2, 6, 8; AIFF-C's compression type at 18.
            const auto* c = static_cast<const unsigned char*>(comm.getData()) + 8;
            layout.channels = be16(c);
            layout.framesDeclared = be32(c + 2);
            layout.bits = be16(c + 6);
            layout.sampleRate = extendedToDouble(c + 8);
            if (aifc && size >= 22)
            {
                const auto* type = c + 18;
                layout.isFloat =
                    std::memcmp(type, "fl32", 4) == 0 || std::memcmp(type, "FL32", 4) == 0;
                // NONE, twos and sowt are all uncompressed integers; sowt has its bytes in
                // little-endian order, so the type has to reach the reader with the header.
                if (!layout.isFloat && std::memcmp(type, "NONE", 4) != 0 &&
                    std::memcmp(type, "twos", 4) != 0 && std::memcmp(type, "sowt", 4) != 0)
                    return "uses an unsupported sample format (compression " + chunkName(type) +
                           ")";
            }
            const auto problem = checkCommon(layout);
            if (problem.isNotEmpty())
                return problem;
            frameBytes = layout.channels * layout.bits / 8;
            // The framework's reader takes the whole hertz below the rate, and a rate a hair
            // under a whole number rounds up on the way to a double: the clean header holds the
            // nearest whole rate, exactly.
            layout.sampleRate = std::round(layout.sampleRate);
            // The first 8 skips the chunk's head, the second leads to the rate field.
            // checkCommon() has kept the rate between 1000 and 768000, so the rounded value is
            // never 0 and fits in 32 bits.
            putWholeExtended(static_cast<unsigned char*>(comm.getData()) + 8 + 8,
                             static_cast<std::uint32_t>(layout.sampleRate));
            // The reader takes a compression type from any chunk longer than the plain 18 bytes,
            // even in a plain AIFF file, where none belongs: keep the type only where it was read.
            const std::uint32_t kept = aifc && size >= 22 ? 22 : 18;
            // Cutting the block also drops the compression name. Both lengths are even, so no pad
            // byte is needed, but the size field in the chunk's head must be rewritten to match.
            comm.setSize(8 + kept);
            auto* sizeField = static_cast<unsigned char*>(comm.getData()) + 4;
            for (int i = 0; i < 4; ++i)
                sizeField[i] = static_cast<unsigned char>(kept >> (8 * (3 - i)));
            // The audio came first and its place is already noted, so the walk is done.
            if (ssndBody >= 0)
                break;
        }
        position = body + size + (size & 1);
    }
    placeAudio();

    // The framework reads its frame count as a signed 32-bit number.
    if (layout.framesPresent > INT32_MAX)
        return "is too long to read (" + juce::String(layout.framesPresent) + " samples)";
    const std::int64_t dataBytes = layout.framesPresent * frameBytes;
    // "AIFF" or "AIFC", the COMM chunk, then 16 bytes for the SSND head with its offset and block
    // size, then the audio.
    const std::int64_t formBytes = 4 + static_cast<std::int64_t>(comm.getSize()) + 16 + dataBytes;
    // This form has no 64-bit variant to fall back on as WAV does, so a longer file is refused.
    if (formBytes > maxRiffBytes)
        return "is too large to read";
    // The count in COMM is replaced by the frames really present, so that the reader does not
    // expect audio that the file lacks.
    auto* frames = static_cast<unsigned char*>(comm.getData()) + 8 + 2;
    const auto count = static_cast<std::uint32_t>(layout.framesPresent);
    frames[0] = static_cast<unsigned char>(count >> 24);
    frames[1] = static_cast<unsigned char>(count >> 16);
    frames[2] = static_cast<unsigned char>(count >> 8);
    frames[3] = static_cast<unsigned char>(count);

    juce::MemoryOutputStream out(layout.cleanHeader, false);
    out.write("FORM", 4);
    put32(out, static_cast<std::uint32_t>(formBytes), true);
    out.write(aifc ? "AIFC" : "AIFF", 4);
    out.write(comm.getData(), comm.getSize());
    out.write("SSND", 4);
    // The size covers the offset and block size fields as well as the audio.
    put32(out, static_cast<std::uint32_t>(8 + dataBytes), true);
    // Zero whatever the file had, because dataOffset already lies past the original offset.
    put32(out, 0, true); // offset
    put32(out, 0, true); // block size
    return {};
}
} // namespace

// Returns an empty string and a filled layout on success. On failure the layout may be partly
// filled and must not be used.
juce::String inspectInput(juce::InputStream& in, InputLayout& layout)
{
    layout = InputLayout();
    const std::int64_t fileSize = in.getTotalLength();
    unsigned char head[12] = {};
    // The buffer starts out zeroed, and a failed seek counts as nothing read, so an empty stream
    // is reported as not being audio.
    const int got = in.setPosition(0) ? in.read(head, 12) : 0;
    const bool riff = got >= 4 && std::memcmp(head, "RIFF", 4) == 0;
    const bool rf64 = got >= 4 && std::memcmp(head, "RF64", 4) == 0;
    const bool form = got >= 4 && std::memcmp(head, "FORM", 4) == 0;
    // Tested before the length, so a short file of another kind is not described as a cut one.
    if (!riff && !rf64 && !form)
        return "is not a WAV or AIFF audio file";
    if (got < 12 || fileSize < 12)
        return "is cut short in its header";
    if ((riff || rf64) && std::memcmp(head + 8, "WAVE", 4) == 0)
        return inspectWav(in, fileSize, rf64, layout);
    const bool aifc = std::memcmp(head + 8, "AIFC", 4) == 0;
    if (form && (aifc || std::memcmp(head + 8, "AIFF", 4) == 0))
    {
        layout.aiff = true;
        return inspectAiff(in, fileSize, aifc, layout);
    }
    return "is not a WAV or AIFF audio file";
}

namespace
{
// Gives a null stream when the file cannot be opened. CleanInputStream accepts that: the header
// still reads, and the first read of audio sets failed.
std::unique_ptr<juce::InputStream> openFile(const juce::File& file)
{
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (!stream->openedOk())
        return {};
    return stream;
}
} // namespace

CleanInputStream::CleanInputStream(const juce::File& file, const InputLayout& layout)
    : CleanInputStream(openFile(file), layout)
{
}

// The audio length comes from the frames present, not the declared ones, so it agrees with the
// sizes in the header. Dividing the bits by 8 leaves no remainder for a layout that passed
// checkCommon().
CleanInputStream::CleanInputStream(std::unique_ptr<juce::InputStream> stream,
                                   const InputLayout& layout)
    : source(std::move(stream)), header(layout.cleanHeader), dataOffset(layout.dataOffset),
      dataBytes(layout.framesPresent * layout.channels * (layout.bits / 8))
{
}

juce::int64 CleanInputStream::getTotalLength()
{
    return static_cast<std::int64_t>(header.getSize()) + dataBytes;
}

bool CleanInputStream::isExhausted()
{
    return position >= getTotalLength();
}

// Serves one continuous stream from two places, and a single call may cross from the header into
// the audio. Requests are trimmed to what is left, so a normal end gives a short count or 0 and
// does not set failed.
int CleanInputStream::read(void* destBuffer, int maxBytesToRead)
{
    const auto wanted =
        static_cast<int>(std::min<std::int64_t>(maxBytesToRead, getTotalLength() - position));
    if (wanted <= 0)
        return 0;
    auto* dest = static_cast<char*>(destBuffer);
    const auto headerBytes = static_cast<std::int64_t>(header.getSize());
    int done = 0;
    if (position < headerBytes)
    {
        done = static_cast<int>(std::min<std::int64_t>(wanted, headerBytes - position));
        std::memcpy(dest, static_cast<const char*>(header.getData()) + position,
                    static_cast<std::size_t>(done));
    }
    if (done < wanted)
    {
        // Turns the stream position into a file position. With a 44-byte header, audio at 100 and
        // a read of 20 bytes from position 40, the first 4 bytes come from the header and the rest
        // from file offset 100.
        const auto inFile = dataOffset + position + done - headerBytes;
        // Seeks on each call, since the position in the source is not tracked here.
        const int got = source != nullptr && source->setPosition(inFile)
                            ? source->read(dest + done, wanted - done)
                            : 0;
        // All these bytes were present when the file was inspected, so getting fewer is a read
        // error, not the end. The flag is not cleared by later reads or seeks.
        if (got < wanted - done)
            failed = true;
        // A negative result from the source adds nothing, so the position cannot move back.
        done += std::max(got, 0);
    }
    position += done;
    return done;
}

juce::int64 CleanInputStream::getPosition()
{
    return position;
}

bool CleanInputStream::setPosition(juce::int64 newPosition)
{
    // Kept within the stream, both ends included; a seek beyond the end stops at the end, where
    // read() gives 0. The source is not touched until the next read.
    position = std::clamp<std::int64_t>(newPosition, 0, getTotalLength());
    return true;
}
