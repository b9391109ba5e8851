/*
 * Runs the command-line renderer as a child process on files made in a temporary folder, and
 * checks its exit code, its messages and the files it leaves. Expected audio comes from a
 * QuarnProcessor driven in this process with the same settings, or from another run of the
 * renderer on an undamaged or already decoded input. WAV and AIFF files are also built byte by
 * byte, so that single header fields can be changed. The Render fixture gives each test its own
 * folder and removes it afterwards. The signal test spawns the renderer itself, since it needs the
 * process id.
 */
#include "Parameters.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

namespace
{
// Shared by the files writeWav() makes, the reference processor and PlayingHost's clock. They must
// agree, or the reference would run at another rate than the render it is compared with.
constexpr double sampleRate = 44100.0;

struct RenderResult
{
    // Stays -1 when the process could not be started or ran out of time, so a test for a
    // particular exit code fails in both cases.
    int exitCode = -1;
    juce::String output;
};

// A damaged file must never hang the renderer; one that does fails here instead of stalling CI.
static constexpr int renderTimeoutMs = 30000;

// Starts the command, waits for it to end and only then collects its output and exit code. A
// command that cannot be started gives the default result: -1 and no text.
RenderResult run(const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (!process.start(command))
        return {};
    RenderResult result;
    // The renderer writes a line or two at most, far less than a pipe holds, so it never waits
    // for us to read while we wait for it.
    if (!process.waitForProcessToFinish(renderTimeoutMs))
    {
        // Without this the hung process would live on after the test and might still write into
        // its folder.
        process.kill();
        result.output = "timed out";
        return result;
    }
    result.output = process.readAllProcessOutput();
    result.exitCode = static_cast<int>(process.getExitCode());
    return result;
}

// No shell is involved: each string reaches the renderer as one argument, so spaces, as in "1/8
// D", need no quoting.
RenderResult runRenderer(const juce::StringArray& args)
{
    juce::StringArray command{QUARN_RENDER_PATH};
    command.addArray(args);
    return run(command);
}

// The renderer run by a bash script as a shell user would, as "$0", the arguments as "$1"...
RenderResult runRendererInShell(const juce::String& script, const juce::StringArray& args)
{
    juce::StringArray command{"bash", "-c", script, QUARN_RENDER_PATH};
    command.addArray(args);
    return run(command);
}

// The same seed gives the same samples, so a test can make its input again instead of keeping it.
juce::AudioBuffer<float> noise(int channels, int samples, unsigned seed)
{
    juce::AudioBuffer<float> b(channels, samples);
    std::mt19937 rng(seed);
    // Kept below full scale so that integer files made from it do not clip. The clipping test
    // multiplies by 1.6, which brings the peaks to about 1.44.
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample(c, i, dist(rng));
    return b;
}

// At the default 32 bits the framework's WAV writer stores floats, so the samples come back
// exactly; 16 and 24 bits round them. A failed ASSERT in here leaves only this helper: the calling
// test goes on with the failure recorded.
void writeWav(const juce::File& file, const juce::AudioBuffer<float>& b, int bits = 32)
{
    // FileOutputStream appends to a file that exists, so without this a second case using the same
    // name would write behind the first one's bytes.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer owns the stream. Its destructor, at the end of this function, completes the
    // header and closes the file, so the file is ready for the renderer once this returns.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), sampleRate,
                            static_cast<unsigned>(b.getNumChannels()), bits, {}, 0));
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(b, 0, b.getNumSamples()));
}

struct ReadResult
{
    juce::AudioBuffer<float> audio;
    unsigned bits = 0;
    bool isFloat = false;
    double rate = 0.0;
};

// Decodes a whole file to floats. A file that is missing or cannot be read gives the defaults,
// with no channels and rate 0, which firstDifference() reports as a difference from any real
// audio.
ReadResult readAudio(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    ReadResult r;
    if (reader == nullptr)
        return r;
    // The length is narrowed to int, which is enough for the seconds of audio these tests use.
    r.audio.setSize(static_cast<int>(reader->numChannels),
                    static_cast<int>(reader->lengthInSamples));
    reader->read(&r.audio, 0, r.audio.getNumSamples(), 0, true, true);
    r.bits = reader->bitsPerSample;
    r.isFloat = reader->usesFloatingPointData;
    r.rate = reader->sampleRate;
    return r;
}

// A host whose transport plays from startPpq at a fixed tempo, written out independently of the
// renderer's own.
struct PlayingHost : juce::AudioPlayHead
{
    double bpm = 120.0;
    double startPpq = 0.0;
    bool playing = true;
    // Samples played so far. getPosition() is const and only reads it; processDirectly() moves it
    // on after each block.
    std::int64_t done = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setIsPlaying(playing);
        // Worked out from the total each time, so that no rounding builds up from block to block.
        // At 90 BPM from 2.5, the second block of 300 samples starts at 2.5 + 300 * 90 / (60 *
        // 44100), about 2.5102.
        info.setPpqPosition(startPpq + static_cast<double>(done) * bpm / (60.0 * sampleRate));
        return info;
    }
};

// Takes the value in the parameter's own units and converts it to the 0 to 1 range that hosts use.
// For a choice the plain value is the index, so 3 for "shape" is GATE. The id must belong to an
// existing parameter, as the pointer is used unchecked.
void setPlain(QuarnProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(plain));
}

// Gives the reference audio: the processor run in this process, block by block, as the renderer is
// expected to run it. The audio is taken by value and worked on in place, so the caller's source
// stays as it was for later comparison. A null host means that the processor has no play head.
juce::AudioBuffer<float> processDirectly(QuarnProcessor& p, juce::AudioBuffer<float> audio,
                                         int blockSize, PlayingHost* host)
{
    const auto set = audio.getNumChannels() == 1 ? juce::AudioChannelSet::mono()
                                                 : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    // The layout has to be set before prepareToPlay(), which readies the processor for the
    // channels it will be given.
    EXPECT_TRUE(p.setBusesLayout(layout));
    p.setPlayHead(host);
    p.prepareToPlay(sampleRate, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        // The last block may be shorter: 20000 samples in blocks of 300 make 66 full blocks and
        // one of 200.
        const int n = std::min(blockSize, audio.getNumSamples() - start);
        // Refers to the samples in audio rather than copying them, so processBlock() writes its
        // result straight into the buffer that is returned.
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), audio.getNumChannels(),
                                       start, n);
        p.processBlock(block, midi);
        // Only after the block, so that the processor sees the position of the block's first
        // sample and not of its end.
        if (host != nullptr)
            host->done += n;
    }
    return audio;
}

// Index of the first differing sample, or -1.
int firstDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Buffers of different shape count as differing from the first sample on, so a render of the
    // wrong length cannot pass as equal.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return 0;
    // Compares the bits and not the values: 0.0 and -0.0 differ, and equal NaNs match. The
    // channels are searched one after the other, so the index belongs to the first channel that
    // differs, which need not hold the earliest difference in time.
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::memcmp(a.getReadPointer(c) + i, b.getReadPointer(c) + i, sizeof(float)) != 0)
                return i;
    // Two empty buffers with as many channels also end here, which is why tests of possibly empty
    // audio check the length separately.
    return -1;
}

// Each test gets a fresh folder, so the tests can use the same plain file names and can count the
// files in it to find leftovers.
class Render : public ::testing::Test
{
protected:
    // Serves only for its unique name in the temporary folder; SetUp() makes a directory of that
    // name rather than a file.
    juce::TemporaryFile folderName;
    juce::File dir;

    void SetUp() override
    {
        dir = folderName.getFile();
        ASSERT_TRUE(dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }
};
} // namespace

// Each case states the same settings twice, as options for the renderer and as plain values for
// the reference, and the two results must agree in every bit.
TEST_F(Render, matchesTheProcessorRunDirectlyToTheBit)
{
    struct Case
    {
        const char* what;
        int channels;
        juce::StringArray args;
        std::vector<std::pair<const char*, float>>
            plainValues; // the same settings, for the reference
        int blockSize;
        // Whether the reference gets a play head; the tempo and position below count only then.
        // The last case passes --play to the renderer but none to the reference, since with host
        // sync off the two must sound the same.
        bool playing;
        double hostBpm;
        double startPpq;
    };
    const std::vector<Case> cases{
        {"stereo, playing host, odd block size, names and numbers",
         2,
         {"--shape", "gate", "--rate", "1/8 D", "--cutoff", "800", "--pan", "0.7", "--filter",
          "0.5", "--mix", "0.9", "--host-bpm", "90", "--start-ppq", "2.5", "--block", "300"},
         {{"shape", 3.0f},
          {"rate", 6.0f},
          {"cutoff", 800.0f},
          {"pan", 0.7f},
          {"filter", 0.5f},
          {"mix", 0.9f}},
         300,
         true,
         90.0,
         2.5},
        {"mono, no host: free at the manual tempo",
         1,
         {"--shape", "3", "--tempo", "97", "--volume", "1"},
         {{"shape", 3.0f}, {"tempo", 97.0f}, {"volume", 1.0f}},
         512,
         false,
         0.0,
         0.0},
        {"host sync off ignores a playing host",
         2,
         {"--host", "off", "--tempo", "140", "--play", "--host-bpm", "70"},
         {{"host", 0.0f}, {"tempo", 140.0f}},
         512,
         false,
         0.0,
         0.0},
    };

    // The mono case uses only the first of these two channels.
    const auto input = noise(2, 20000, 7);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::AudioBuffer<float> source(c.channels, input.getNumSamples());
        for (int ch = 0; ch < c.channels; ++ch)
            source.copyFrom(ch, 0, input, ch, 0, input.getNumSamples());
        const auto in = dir.getChildFile("in.wav");
        const auto out = dir.getChildFile("out.wav");
        writeWav(in, source);

        auto args = c.args;
        args.add(in.getFullPathName());
        args.add(out.getFullPathName());
        const auto result = runRenderer(args);
        ASSERT_EQ(result.exitCode, 0) << result.output;

        // New for each case, so that parameters the case does not name stand at their defaults, as
        // they do in a newly started renderer.
        QuarnProcessor reference;
        for (const auto& [id, plain] : c.plainValues)
            setPlain(reference, id, plain);
        PlayingHost host;
        host.bpm = c.hostBpm;
        host.startPpq = c.startPpq;
        // The source is copied into the call, so it can still be compared with the input file and
        // the result below.
        const auto expected =
            processDirectly(reference, source, c.blockSize, c.playing ? &host : nullptr);

        const auto written = readAudio(out);
        EXPECT_TRUE(written.isFloat);
        EXPECT_EQ(written.rate, sampleRate);
        EXPECT_EQ(firstDifference(written.audio, expected), -1);
        EXPECT_EQ(firstDifference(readAudio(in).audio, source), -1) << "input changed";
        // Guards the comparison above: had both sides passed the audio through untouched, they
        // would agree without proving anything.
        EXPECT_NE(firstDifference(written.audio, source), -1) << "the effect did nothing";
    }
}

// One set of options is used twice, once to save a state and once to render directly. Rendering
// from the saved state must then give the same bits as rendering from the options.
TEST_F(Render, savedStateRendersLikeTheOptionsItWasSavedWith)
{
    const auto in = dir.getChildFile("in.wav");
    writeWav(in, noise(2, 6000, 3));
    const auto state = dir.getChildFile("gate.state");
    const juce::StringArray settings{"--shape", "GATE", "--rate", "1/16", "--tempo", "133"};

    // No audio files are named here: saving a state is a complete job in itself.
    auto saveArgs = settings;
    saveArgs.addArray({"--save-state", state.getFullPathName()});
    ASSERT_EQ(runRenderer(saveArgs).exitCode, 0);

    auto direct = settings;
    direct.addArray({in.getFullPathName(), dir.getChildFile("a.wav").getFullPathName()});
    ASSERT_EQ(runRenderer(direct).exitCode, 0);
    ASSERT_EQ(runRenderer({"--state", state.getFullPathName(), in.getFullPathName(),
                           dir.getChildFile("b.wav").getFullPathName()})
                  .exitCode,
              0);
    EXPECT_EQ(firstDifference(readAudio(dir.getChildFile("a.wav")).audio,
                              readAudio(dir.getChildFile("b.wav")).audio),
              -1);

    // The file is the processor's own state: another processor takes it as it is.
    juce::MemoryBlock data;
    // loadFileAsData() appends, so the block must be empty, as it is here.
    ASSERT_TRUE(state.loadFileAsData(data));
    QuarnProcessor p;
    p.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
    EXPECT_EQ(p.parameters.getParameter("shape")->getCurrentValueAsText(), "GATE");
    EXPECT_FLOAT_EQ(p.parameters.getRawParameterValue("tempo")->load(), 133.0f);
}

// A state file written by the renderer is the one the plug-in itself would save, to the byte:
// from options, and from a loaded state whose extra content the plug-in keeps.
TEST_F(Render, savedStateIsThePluginsOwnToTheByte)
{
    // The reference processor gets the same values that the command line gives below; index 4
    // stands for TRANCE and 0 for "off".
    QuarnProcessor fromOptions;
    setPlain(fromOptions, "shape", 4);
    setPlain(fromOptions, "volume", 0.33f);
    setPlain(fromOptions, "cutoff", 777.7f);
    setPlain(fromOptions, "host", 0);
    setPlain(fromOptions, "tempo", 99.99f);
    juce::MemoryBlock expected;
    fromOptions.getStateInformation(expected);

    const auto state = dir.getChildFile("a.state");
    ASSERT_EQ(runRenderer({"--shape", "TRANCE", "--volume", "0.33", "--cutoff", "777.7", "--host",
                           "off", "--tempo", "99.99", "--save-state", state.getFullPathName()})
                  .exitCode,
              0);
    juce::MemoryBlock written;
    ASSERT_TRUE(state.loadFileAsData(written));
    EXPECT_TRUE(written == expected);

    // Loaded with a note on the root and text between the elements, then one value changed.
    auto text = juce::String::fromUTF8(static_cast<const char*>(expected.getData()) + 8)
                    .fromFirstOccurrenceOf("<QUARN_STATE>", true, false);
    // The text was taken from behind the two leading ints, magic number and length, which fill
    // eight bytes. Here the root gains an attribute and some loose text, and whatever followed the
    // last closing bracket is dropped.
    text = text.replace("<QUARN_STATE>", "<QUARN_STATE note=\"kept\">text")
               .upToLastOccurrenceOf(">", true, false);
    juce::MemoryOutputStream noted;
    noted.writeInt(0x21324356); // the framework's XML-in-binary magic number
    // The length counts the encoded bytes of the XML without the zero byte written after it.
    noted.writeInt(static_cast<int>(text.getNumBytesAsUTF8()));
    noted << text;
    noted.writeByte(0);
    const auto notedFile = dir.getChildFile("noted.state");
    ASSERT_TRUE(notedFile.replaceWithData(noted.getData(), noted.getDataSize()));

    // Takes the same steps as the renderer run below: load the state, change PAN, save again. Its
    // result is therefore the state the renderer has to write.
    QuarnProcessor restored;
    restored.setStateInformation(noted.getData(), static_cast<int>(noted.getDataSize()));
    setPlain(restored, "pan", 0.5f);
    restored.getStateInformation(expected);
    ASSERT_EQ(runRenderer({"--state", notedFile.getFullPathName(), "--pan", "0.5", "--save-state",
                           state.getFullPathName()})
                  .exitCode,
              0);
    written.reset();
    ASSERT_TRUE(state.loadFileAsData(written)); // (which appends)
    // Comparing the text first makes a failure readable. The comparison of the whole blocks at the
    // end also covers the eight bytes skipped here.
    const auto asText = [](const juce::MemoryBlock& b)
    { return juce::String::fromUTF8(static_cast<const char*>(b.getData()) + 8); };
    // Without this the test could pass with the note lost on both sides.
    EXPECT_TRUE(asText(written).contains("note=\"kept\""));
    EXPECT_EQ(asText(written), asText(expected));
    EXPECT_TRUE(written == expected);
}

// Measures each format against a render with the default options, which is 32-bit float and so
// holds the samples before any rounding to a depth.
TEST_F(Render, writesTheRequestedFormatAndDepth)
{
    const auto in = dir.getChildFile("in.wav");
    writeWav(in, noise(2, 4000, 5));
    ASSERT_EQ(
        runRenderer({in.getFullPathName(), dir.getChildFile("ref.wav").getFullPathName()}).exitCode,
        0);
    const auto reference = readAudio(dir.getChildFile("ref.wav"));

    struct Case
    {
        const char* name;
        const char* bits; // nullptr: the default
        unsigned expectedBits;
        bool isFloat;
    };
    // With no --bits a WAV comes out as 32-bit float and an AIFF as 24-bit integers. Both
    // spellings of the AIFF extension appear.
    for (const auto& c : {Case{"f.wav", nullptr, 32, true}, Case{"16.wav", "16", 16, false},
                          Case{"24.wav", "24", 24, false}, Case{"d.aiff", nullptr, 24, false},
                          Case{"16.aif", "16", 16, false}})
    {
        SCOPED_TRACE(c.name);
        juce::StringArray args;
        if (c.bits != nullptr)
            args.addArray({"--bits", c.bits});
        args.addArray({in.getFullPathName(), dir.getChildFile(c.name).getFullPathName()});
        ASSERT_EQ(runRenderer(args).exitCode, 0);
        const auto r = readAudio(dir.getChildFile(c.name));
        EXPECT_EQ(r.bits, c.expectedBits);
        EXPECT_EQ(r.isFloat, c.isFloat);
        ASSERT_EQ(r.audio.getNumSamples(), reference.audio.getNumSamples());
        // Rounded to the nearest step of the depth.
        const float halfStep = 0.5f / static_cast<float>(1 << (c.expectedBits - 1));
        // At 16 bits half a step is 0.5 / 32768, about 0.0000153, and at 24 bits 0.5 / 8388608. A
        // float file has nothing to round, so its tolerance is 0 and the samples must be equal.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < r.audio.getNumSamples(); ++i)
                ASSERT_NEAR(r.audio.getSample(ch, i), reference.audio.getSample(ch, i),
                            c.isFloat ? 0.0f : halfStep);
    }

    // A file at the output's own depth, rendered dry, comes back as it was once MIX has glided
    // to 0 (in well under half a second).
    for (const int bits : {16, 24})
    {
        SCOPED_TRACE(juce::String(bits) + "-bit, dry");
        const auto source = dir.getChildFile("fixed.wav");
        writeWav(source, noise(2, static_cast<int>(sampleRate), 6), bits);
        const auto dry = dir.getChildFile("dry.wav");
        ASSERT_EQ(runRenderer({"--mix", "0", "--bits", juce::String(bits), source.getFullPathName(),
                               dry.getFullPathName()})
                      .exitCode,
                  0);
        // Read back from the file rather than taken from the noise, because writing at this depth
        // has already rounded the samples.
        const auto original = readAudio(source).audio;
        const auto rendered = readAudio(dry).audio;
        ASSERT_EQ(rendered.getNumSamples(), original.getNumSamples());
        // Only the second half is compared, from sample 22050 of 44100, which leaves MIX half a
        // second to reach 0.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = original.getNumSamples() / 2; i < original.getNumSamples(); ++i)
                ASSERT_EQ(rendered.getSample(ch, i), original.getSample(ch, i)) << "sample " << i;
    }
}

// Each case puts an earlier result and an earlier state in place, runs the renderer on something
// it must refuse, and checks for a failing exit code, one line that names the problem, and
// unchanged files.
TEST_F(Render, badInputGetsOneLineAndTouchesNothing)
{
    const auto in = dir.getChildFile("in.wav");
    writeWav(in, noise(2, 2000, 9));
    writeWav(dir.getChildFile("four.wav"), noise(4, 100, 1));
    dir.getChildFile("text.wav").replaceWithText("not audio");
    dir.getChildFile("bad.state").replaceWithText("not a state");
    // Valid states but for one flaw each, which the plug-in ignores too: a processing instruction
    // inside the root (the framework's XML reader loops for ever on it) and a lone '&' after it.
    const juce::String params =
        "<PARAM id=\"shape\" value=\"1\"/><PARAM id=\"rate\" value=\"2\"/>"
        "<PARAM id=\"volume\" value=\"0.5\"/><PARAM id=\"pan\" value=\"0\"/>"
        "<PARAM id=\"filter\" value=\"0\"/><PARAM id=\"cutoff\" value=\"20000\"/>"
        "<PARAM id=\"mix\" value=\"1\"/><PARAM id=\"host\" value=\"1\"/>"
        "<PARAM id=\"tempo\" value=\"120\"/>";
    // Wraps XML in the framework's binary form: magic number, length, text and a zero byte. That
    // way only the XML itself sets the flawed states apart from good.state.
    const auto writeState = [&](const char* name, const juce::String& text)
    {
        juce::MemoryOutputStream block;
        block.writeInt(0x21324356); // the framework's XML-in-binary magic number
        // This length includes the closing zero byte, unlike the one in the noted state above. The
        // run with good.state at the end shows that the renderer accepts it so.
        block.writeInt(static_cast<int>(text.getNumBytesAsUTF8()) + 1);
        block << text;
        block.writeByte(0);
        dir.getChildFile(name).replaceWithData(block.getData(), block.getDataSize());
    };
    // The control: it must load, or the refusals of the two states below could come from the
    // wrapping or the parameters instead.
    writeState("good.state", "<QUARN_STATE>" + params + "</QUARN_STATE>");
    writeState("pi.state", "<QUARN_STATE><?app x?>text" + params + "</QUARN_STATE>");
    writeState("amp.state", "<QUARN_STATE>" + params + "</QUARN_STATE>&");
    dir.getChildFile("sub").createDirectory();
    // Makes alias a second name for the test's own folder, so alias/fresh.wav and fresh.wav are
    // the same file although the paths differ.
    ASSERT_TRUE(dir.createSymbolicLink(dir.getChildFile("alias"), true));
    const auto out = dir.getChildFile("out.wav");

    struct Case
    {
        juce::StringArray args;
        // A part of the message that only the intended complaint should contain, so that a case
        // refused for some other reason is noticed.
        const char* mentions;
    };
    const auto p = [&](const char* name) { return dir.getChildFile(name).getFullPathName(); };
    // Cases that name keep.state together with a bad input check that no state is saved before the
    // audio has been accepted. In the shape case 4294967297 is 2^32 + 1, which cut down to 32 bits
    // would become the valid index 1.
    const std::vector<Case> cases{
        {{p("missing.wav"), p("out.wav")}, "no such file"},
        {{"--save-state", p("keep.state"), p("missing.wav"), p("out.wav")}, "no such file"},
        {{"--shape", "SINE", "--save-state", p("keep.state"), p("text.wav"), p("out.wav")},
         "not a WAV or AIFF"},
        {{p("text.wav"), p("out.wav")}, "not a WAV or AIFF"},
        {{p("four.wav"), p("out.wav")}, "4 channels"},
        {{"--wobble", "1", p("in.wav"), p("out.wav")}, "unknown option \"--wobble\""},
        {{"--cutoff", "39", p("in.wav"), p("out.wav")}, "out of range"},
        {{"--tempo", "300.5", p("in.wav"), p("out.wav")}, "out of range"},
        {{"--mix", "0.5x", p("in.wav"), p("out.wav")}, "not a number"},
        {{"--host-bpm", "0", p("in.wav"), p("out.wav")}, "out of range"},
        {{"--start-ppq", "nan", p("in.wav"), p("out.wav")}, "not a number"},
        {{"--rate", "1/64", p("in.wav"), p("out.wav")}, "not one of"},
        // An index past int's range once wrapped round to a small one (SINE here).
        {{"--shape", "4294967297", p("in.wav"), p("out.wav")}, "not one of"},
        {{"--host", "maybe", p("in.wav"), p("out.wav")}, "on or off"},
        {{"--bits", "20", p("in.wav"), p("out.wav")}, "16, 24 or 32"},
        {{"--block", "0", p("in.wav"), p("out.wav")}, "whole number"},
        {{"--blocks", "64,,7", p("in.wav"), p("out.wav")}, "not a number"},
        {{"--blocks=", p("in.wav"), p("out.wav")}, "at least one block size"},
        {{"--state", p("bad.state"), p("in.wav"), p("out.wav")}, "not a valid QUARN state"},
        {{"--state", p("pi.state"), "--save-state", p("keep.state")}, "not a valid QUARN state"},
        {{"--state", p("amp.state"), "--save-state", p("keep.state")}, "not a valid QUARN state"},
        {{"--state=", p("in.wav"), p("out.wav")}, "needs a file name"},
        {{"--save-state=", p("in.wav"), p("out.wav")}, "needs a file name"},
        // A device reports no size; read whole, it would fill the memory.
        {{"--state", "/dev/zero", "--save-state", p("keep.state")}, "too large"},
        // The output, not written yet, named again through a link to its folder.
        {{"--save-state", p("alias/fresh.wav"), p("in.wav"), p("fresh.wav")},
         "is one of the audio files"},
        {{p("in.wav"), p("nowhere/out.wav")}, "folder does not exist"},
        {{p("in.wav"), p("sub")}, ".wav, .aif or .aiff"},
        {{p("in.wav"), p("in.wav")}, "is the input"},
        {{p("in.wav"), dir.getChildFile("sub/../in.wav").getFullPathName()}, "is the input"},
        {{"--bits", "32", p("in.wav"), p("out.aiff")}, "AIFF"},
        {{p("in.wav")}, "missing OUTPUT"},
        {{"--volume"}, "needs a value"},
    };

    juce::MemoryBlock inputBefore;
    ASSERT_TRUE(in.loadFileAsData(inputBefore));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" "));
        // Written again for each case, so that damage done in one case is not reported for those
        // after it.
        out.replaceWithText("earlier result");
        dir.getChildFile("keep.state").replaceWithText("earlier state");
        const auto result = runRenderer(c.args);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.output.contains(c.mentions)) << result.output;
        EXPECT_TRUE(result.output.startsWith("quarn-render: "));
        // trimEnd() removes the closing newline; one that is still left means a second line.
        EXPECT_EQ(result.output.trimEnd().indexOfChar('\n'), -1) << "more than one line";
        EXPECT_EQ(out.loadFileAsString(), "earlier result");
        EXPECT_EQ(dir.getChildFile("keep.state").loadFileAsString(), "earlier state");
        juce::MemoryBlock inputAfter;
        ASSERT_TRUE(in.loadFileAsData(inputAfter));
        EXPECT_TRUE(inputAfter == inputBefore);
        // The first count leaves out hidden files and the second includes them, so they are equal
        // only when no hidden file remains. The renderer keeps its part-written output in a hidden
        // file.
        EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles),
                  dir.getNumberOfChildFiles(juce::File::findFiles))
            << "a temporary file was left behind";
    }
    // The flawed states fail for their flaw alone.
    EXPECT_EQ(runRenderer({"--state", p("good.state"), "--save-state", p("keep.state")}).exitCode,
              0);
}

// Looks for each text anywhere in the help; neither the order nor the layout is fixed, so the help
// can be rearranged without touching this test.
TEST_F(Render, helpListsEveryParameterWithRangeAndDefault)
{
    const auto result = runRenderer({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* expected :
         {"--shape",         "S&H",        "(default PUMP)", "--rate",      "1/8 T",
          "(default 1/4)",   "--volume",   "(default 0.85)", "--cutoff",    "40 to 20000",
          "(default 20000)", "--host",     "(default on)",   "--tempo",     "30 to 300",
          "(default 120)",   "--pan",      "--filter",       "--mix",       "--state",
          "--save-state",    "--host-bpm", "--play",         "--start-ppq", "--block",
          "--blocks",        "--bits"})
        EXPECT_TRUE(result.output.contains(expected)) << expected;
}

namespace
{
using Bytes = std::vector<unsigned char>;

// Writes the low byte first, as WAV does: 44100 becomes 44 AC 00 00. Only the lowest size bytes of
// the value are used. The bytes must exist already, as the vector is not grown.
void putLe(Bytes& b, std::size_t at, std::uint32_t value, int size = 4)
{
    for (int i = 0; i < size; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// Writes the high byte first, as AIFF does: with size 2, 0x400E is shifted by 8 and then by 0,
// giving 40 0E. As in putLe(), the bytes must exist already.
void putBe(Bytes& b, std::size_t at, std::uint32_t value, int size = 4)
{
    for (int i = 0; i < size; ++i)
        b[at + static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(value >> (8 * (size - 1 - i)));
}

// Adds the characters without their terminating zero. The dashes in the fixtures' headers hold the
// place of a size that is filled in once the length is known.
void append(Bytes& b, const char* text)
{
    b.insert(b.end(), text, text + std::strlen(text));
}

// A deterministic, never-silent 16-bit sample value.
std::uint16_t sampleValue(int frame, int channel)
{
    // Ranges from -20000 to 19999. Frame 1 of channel 1 gives 997 + 4111 - 20000 = -14892, stored
    // as the unsigned 50644, which has the same 16 bits.
    return static_cast<std::uint16_t>((frame * 997 + channel * 4111) % 40000 - 20000);
}

// Offsets in the fixtures below: a canonical 44-byte WAV header and a 54-byte AIFF one.
static constexpr std::size_t wavFmtSize = 16, wavTag = 20, wavChannels = 22, wavRate = 24,
                             wavBlockAlign = 32, wavBits = 34, wavDataSize = 40, wavData = 44;
// A chunk's four-letter id stands right before its size, so wavDataSize - 4 is where the data
// chunk begins (36) and aiffSsndSize - 4 where the SSND chunk does (38). The tests insert and cut
// at these places.
static constexpr std::size_t aiffCommSize = 16, aiffChannels = 20, aiffFrames = 22, aiffBits = 26,
                             aiffRate = 28, aiffSsndSize = 42, aiffSsndOffset = 46, aiffData = 54;
// At 4 bytes a frame this is 4000 bytes of audio, so the fixtures are 4044 bytes as WAV and 4054
// as AIFF.
static constexpr int fixtureFrames = 1000;

// 16-bit stereo PCM at 44.1 kHz.
Bytes wavFixture(int frames = fixtureFrames)
{
    Bytes b;
    append(b, "RIFF----WAVEfmt ");
    // Room for the chunk's size field and its 16 bytes of format, zero until filled in below. The
    // text before it has 16 characters, so "data" lands at 36.
    b.resize(b.size() + 20);
    append(b, "data");
    b.resize(wavData + static_cast<std::size_t>(frames) * 4);
    // The outer size leaves out the id and the size field themselves: 4044 - 8 = 4036 for the
    // usual fixture.
    putLe(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    putLe(b, wavFmtSize, 16);
    putLe(b, wavTag, 1, 2);
    putLe(b, wavChannels, 2, 2);
    putLe(b, wavRate, 44100);
    putLe(b, 28, 44100 * 4);
    putLe(b, wavBlockAlign, 4, 2);
    putLe(b, wavBits, 16, 2);
    // With no frames this is 0 and the file ends right behind its header, a valid file without
    // audio.
    putLe(b, wavDataSize, static_cast<std::uint32_t>(frames * 4));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            putLe(b, wavData + static_cast<std::size_t>(i * 4 + c * 2), sampleValue(i, c), 2);
    return b;
}

// The same audio as an AIFF file.
Bytes aiffFixture(int frames = fixtureFrames)
{
    Bytes b;
    append(b, "FORM----AIFFCOMM");
    // The size field and the 18 bytes of the COMM chunk, which puts "SSND" at 16 + 22 = 38.
    b.resize(b.size() + 22);
    append(b, "SSND");
    b.resize(aiffData + static_cast<std::size_t>(frames) * 4);
    putBe(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    putBe(b, aiffCommSize, 18);
    putBe(b, aiffChannels, 2, 2);
    putBe(b, aiffFrames, static_cast<std::uint32_t>(frames));
    putBe(b, aiffBits, 16, 2);
    // 44100 as an 80-bit extended number: exponent 16383 + 15, mantissa 44100 << 48.
    putBe(b, aiffRate, 0x400E, 2);
    // The upper half of the mantissa; 0xAC44 is 44100. The lower half keeps the zeros from the
    // resize.
    putBe(b, aiffRate + 2, 0xAC440000);
    // The 8 are the chunk's offset and block size fields, which stand before the samples and are
    // left at zero.
    putBe(b, aiffSsndSize, static_cast<std::uint32_t>(8 + frames * 4));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            putBe(b, aiffData + static_cast<std::size_t>(i * 4 + c * 2), sampleValue(i, c), 2);
    return b;
}

// Shortens a file without touching the sizes in its header, which then promise more than there is.
// Works on a copy, so one fixture serves many cases. The size must not exceed the file's, or zeros
// would be added.
Bytes cut(Bytes b, std::size_t size)
{
    b.resize(size);
    return b;
}

// Applies a change to a copy, which lets a case be written as a fixture plus the one field that is
// different.
template <typename Edit> Bytes edited(Bytes b, Edit edit)
{
    edit(b);
    return b;
}

void writeBytes(const juce::File& file, const Bytes& bytes)
{
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

// Renders each case's bytes from an input file of the case's name to out.wav and hands the result
// to check; whatever the renderer makes of the bytes, it must leave them as they were.
template <typename Case, typename Check>
void renderEach(const juce::File& dir, const std::vector<Case>& cases, Check check)
{
    // A case needs a what, a name and its bytes; the rest is for check. A failed ASSERT in the
    // loop leaves renderEach(), so the remaining cases are skipped.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto in = dir.getChildFile(c.name);
        const auto out = dir.getChildFile("out.wav");
        writeBytes(in, c.bytes);
        // The check runs while the input and any output are still in the folder, so it can read
        // them and count the files.
        check(c, runRenderer({in.getFullPathName(), out.getFullPathName()}), out);
        juce::MemoryBlock after;
        ASSERT_TRUE(in.loadFileAsData(after));
        EXPECT_TRUE(after == juce::MemoryBlock(c.bytes.data(), c.bytes.size())) << "input changed";
        // Both files go before the next case, which may use another name. An input left behind
        // would upset the count of files in the damaged-file test.
        in.deleteFile();
        out.deleteFile();
    }
}

// Puts a chunk between the format and the audio of a WAV. It claims size bytes but brings only 64,
// so for the sizes used here a reader that believes it is led past the end of the file.
Bytes withChunkBeforeData(Bytes b, const char* name, std::uint32_t size)
{
    Bytes chunk;
    append(chunk, name);
    chunk.resize(8);
    putLe(chunk, 4, size);
    chunk.resize(8 + 64, 0xAB); // less than the size claims
    // Offset 36, where the id of the data chunk begins.
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(wavDataSize - 4), chunk.begin(), chunk.end());
    return b;
}
} // namespace

// Damage that leaves no audio to trust must be refused with exit code 1 and one line about the
// input, and the folder must then hold the input alone.
TEST_F(Render, damagedFilesGetOneLineAndLeaveNoFiles)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        const char* mentions;
        // The AIFF cases give a name of their own, so that the extension matches the content.
        const char* name = "in.wav";
    };
    // A fixed seed, so that a failure can be repeated. What the renderer finds wrong in these
    // bytes is left open: the case asks only for the word "input".
    std::mt19937 rng(11);
    Bytes randomWav;
    append(randomWav, "RIFF\xff\xff\xff\x7fWAVE");
    for (int i = 0; i < 4000; ++i)
        randomWav.push_back(static_cast<unsigned char>(rng()));
    // Header, an empty data chunk whose size is the zero bytes up to 20, and then the format chunk
    // copied from bytes 12 to 35 of the good file.
    Bytes dataFirst;
    append(dataFirst, "RIFF----WAVEdata");
    dataFirst.resize(20);
    const auto wav = wavFixture();
    dataFirst.insert(dataFirst.end(), wav.begin() + 12, wav.begin() + wavDataSize - 4);

    const auto aiff = aiffFixture();
    // Each case changes one thing in a good file. Cut at 30, either format has only 10 bytes of
    // its format chunk left, where WAV needs 16 and AIFF 18. The block align that is missed is 4:
    // two channels of two bytes.
    const std::vector<Case> cases{
        {"only the RIFF id and size", cut(wav, 8), "cut short in its header"},
        {"only a RIFF header", cut(wav, 12), "has no format chunk"},
        {"header cut inside the fmt chunk", cut(wav, 30), "cut short in its format chunk"},
        {"header cut before the data chunk", cut(wav, wavDataSize - 4), "has no audio data"},
        {"fmt chunk larger than the file",
         edited(wav, [](Bytes& b) { putLe(b, wavFmtSize, 0xFFFFFFF0); }),
         "cut short in its format"},
        {"fmt chunk too small", edited(wav, [](Bytes& b) { putLe(b, wavFmtSize, 8); }),
         "damaged format chunk (8 bytes)"},
        {"zero channels", edited(wav, [](Bytes& b) { putLe(b, wavChannels, 0, 2); }),
         "has 0 channels"},
        {"65535 channels", edited(wav, [](Bytes& b) { putLe(b, wavChannels, 0xFFFF, 2); }),
         "has 65535 channels"},
        {"zero sample rate", edited(wav, [](Bytes& b) { putLe(b, wavRate, 0); }),
         "unusable sample rate (0 Hz)"},
        {"absurd sample rate", edited(wav, [](Bytes& b) { putLe(b, wavRate, 0xFFFFFFFF); }),
         "unusable sample rate"},
        {"12-bit samples", edited(wav, [](Bytes& b) { putLe(b, wavBits, 12, 2); }),
         "12-bit samples"},
        {"bits beyond 64, which the reader would divide out of the byte rate",
         edited(wav, [](Bytes& b) { putLe(b, wavBits, 0xFFF0, 2); }), "65520-bit samples"},
        {"64-bit float",
         edited(wav,
                [](Bytes& b)
                {
                    // Tag 3 marks floating-point samples. Tag and depth change together, so the
                    // complaint has to be about 64-bit floats and not 64-bit integers.
                    putLe(b, wavTag, 3, 2);
                    putLe(b, wavBits, 64, 2);
                }),
         "64-bit floating-point"},
        {"ADPCM format tag", edited(wav, [](Bytes& b) { putLe(b, wavTag, 2, 2); }), "format tag 2"},
        {"zero block align", edited(wav, [](Bytes& b) { putLe(b, wavBlockAlign, 0, 2); }),
         "block align of 0 where 4"},
        {"chunk before the data larger than the file", withChunkBeforeData(wav, "LIST", 0xFFFFFFF0),
         "\"LIST\" chunk runs past the end"},
        {"bext chunk claiming 2 GB", withChunkBeforeData(wav, "bext", 0x7FFFFFFF),
         "\"bext\" chunk runs past"},
        {"data before its format", dataFirst, "before its format chunk"},
        {"random bytes after a valid magic", randomWav, "input"},
        {"AIFF: only the FORM id and size", cut(aiff, 8), "cut short in its header", "in.aiff"},
        {"AIFF: only a FORM header", cut(aiff, 12), "has no format chunk", "in.aiff"},
        {"AIFF: header cut inside COMM", cut(aiff, 30), "cut short in its format chunk", "in.aiff"},
        {"AIFF: zero channels", edited(aiff, [](Bytes& b) { putBe(b, aiffChannels, 0, 2); }),
         "has 0 channels", "in.aiff"},
        {"AIFF: zero sample rate",
         edited(aiff,
                [](Bytes& b) { std::fill(b.begin() + aiffRate, b.begin() + aiffRate + 10, 0); }),
         "unusable sample rate (0 Hz)", "in.aiff"},
        {"AIFF: infinite sample rate",
         edited(aiff, [](Bytes& b) { putBe(b, aiffRate, 0x7FFF, 2); }), "unusable sample rate",
         "in.aiff"},
        {"AIFF: 7-bit samples", edited(aiff, [](Bytes& b) { putBe(b, aiffBits, 7, 2); }),
         "7-bit samples", "in.aiff"},
        {"AIFF: SSND offset beyond its chunk",
         edited(aiff, [](Bytes& b) { putBe(b, aiffSsndOffset, 0xFFFFFF00); }),
         "damaged \"SSND\" chunk", "in.aiff"},
        {"AIFF-C: compressed",
         edited(aiff,
                [](Bytes& b)
                {
                    std::memcpy(b.data() + 8, "AIFC", 4);
                    // The compression type adds 4 bytes to the usual 18.
                    putBe(b, aiffCommSize, 22);
                    const char type[] = "ima4";
                    // Goes right behind the 10-byte rate, where AIFF-C keeps the type. The end at
                    // type + 4 leaves out the array's terminating zero.
                    b.insert(b.begin() + aiffRate + 10, type, type + 4);
                }),
         "compression \"ima4\"", "in.aiff"},
    };

    renderEach(dir, cases,
               [this](const Case& c, const RenderResult& result, const juce::File& out)
               {
                   EXPECT_EQ(result.exitCode, 1) << result.output;
                   EXPECT_TRUE(result.output.startsWith("quarn-render: input ")) << result.output;
                   EXPECT_TRUE(result.output.contains(c.mentions)) << result.output;
                   EXPECT_EQ(result.output.trimEnd().indexOfChar('\n'), -1) << "more than one line";
                   EXPECT_FALSE(out.exists());
                   // This count includes hidden files, so a part-written output would show up too.
                   EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFiles), 1)
                       << "a file was left behind";
               });
}

// A file cut short (a recording that stopped, a copy that broke off) still holds good audio: the
// renderer renders the whole samples there are and says so, rather than refusing the lot.
TEST_F(Render, cutShortFilesRenderTheWholeSamplesTheyHold)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        // Whole frames the renderer should find; a frame that is only partly there does not count.
        int frames;
        // A warning is due only when the header promises more audio than the file holds. Other
        // wrong sizes, and files that are simply empty, render without one.
        bool warned;
        const char* name = "in.wav";
    };
    const auto wav = wavFixture();
    const auto aiff = aiffFixture();
    // The added chunk claims 0xFFFFFFF0 bytes and has none. It follows the complete audio, so it
    // must neither stop the render nor cause a warning.
    Bytes damagedTail = wav;
    append(damagedTail, "LIST\xf0\xff\xff\xff");
    // 700 * 4 + 3 bytes of audio are 700 whole frames and three bytes of another, which must be
    // dropped; in the AIFF case 300 * 4 + 1 leaves a single byte over.
    const std::vector<Case> cases{
        {"data chunk cut mid-sample", cut(wav, wavData + 700 * 4 + 3), 700, true},
        {"data size 0xFFFFFFFF", edited(wav, [](Bytes& b) { putLe(b, wavDataSize, 0xFFFFFFFF); }),
         fixtureFrames, true},
        {"RIFF size 0xFFFFFFFF", edited(wav, [](Bytes& b) { putLe(b, 4, 0xFFFFFFFF); }),
         fixtureFrames, false},
        {"a damaged chunk after the data", damagedTail, fixtureFrames, false},
        {"zero-length data chunk", wavFixture(0), 0, false},
        {"AIFF: SSND cut mid-sample", cut(aiff, aiffData + 300 * 4 + 1), 300, true, "in.aiff"},
        {"AIFF: frame count 0xFFFFFFFF and a huge SSND",
         edited(aiff,
                [](Bytes& b)
                {
                    // Both places that tell the length are made wrong, so only the end of the file
                    // can say how much audio there is.
                    putBe(b, aiffFrames, 0xFFFFFFFF);
                    putBe(b, aiffSsndSize, 0xFFFFFFF0);
                }),
         fixtureFrames, true, "in.aiff"},
        {"AIFF: zero frames", aiffFixture(0), 0, false, "in.aiff"},
    };

    // The undamaged file is rendered once. Each case is then compared with the start of that
    // render, as the effect's output up to a point does not depend on samples that come later.
    const auto whole = dir.getChildFile("whole.wav");
    writeBytes(whole, wav);
    const auto reference = dir.getChildFile("reference.wav");
    ASSERT_EQ(runRenderer({whole.getFullPathName(), reference.getFullPathName()}).exitCode, 0);
    const auto expected = readAudio(reference).audio;
    ASSERT_EQ(expected.getNumSamples(), fixtureFrames);

    renderEach(
        dir, cases,
        [this, &expected](const Case& c, const RenderResult& result, const juce::File& out)
        {
            ASSERT_EQ(result.exitCode, 0) << result.output;
            // Compares the two truths, so a warning where none is due fails as well as a missing
            // one.
            EXPECT_EQ(result.output.contains("warning: input"), c.warned) << result.output;
            if (c.warned)
            {
                EXPECT_TRUE(result.output.contains("holds " + juce::String(c.frames) + " of"))
                    << result.output;
            }
            const auto written = readAudio(out);
            ASSERT_EQ(written.audio.getNumChannels(), 2);
            // Has to come before the sample comparison: with no frames there is nothing to
            // compare, and the length alone decides.
            ASSERT_EQ(written.audio.getNumSamples(), c.frames);
            juce::AudioBuffer<float> head(2, c.frames);
            for (int ch = 0; ch < 2; ++ch)
                head.copyFrom(ch, 0, expected, ch, 0, c.frames);
            EXPECT_EQ(firstDifference(written.audio, head), -1);
            // The files whole.wav and reference.wav are in the folder too, so this looks for
            // hidden leftovers instead of expecting a single file.
            EXPECT_EQ(
                dir.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles),
                dir.getNumberOfChildFiles(juce::File::findFiles))
                << "a temporary file was left behind";
        });
}

// Inputs reach the framework's readers through a header the renderer rebuilds; every format must
// decode exactly as the readers decode the original.
TEST_F(Render, readsEveryInputFormatAsTheFrameworkDecodesIt)
{
    // Renders the file itself and a float copy of what the framework decodes from it, and expects
    // the same bits from both. Any difference must then come from how the renderer read the
    // original.
    const auto rendersAsDecoded = [this](const juce::File& in, int frames)
    {
        const auto decoded = dir.getChildFile("decoded.wav");
        const auto original = readAudio(in).audio;
        ASSERT_EQ(original.getNumSamples(), frames);
        // Stored as 32-bit float, so the copy holds the decoded samples exactly.
        writeWav(decoded, original);
        const auto out = dir.getChildFile("out.wav");
        const auto expected = dir.getChildFile("expected.wav");
        const auto result = runRenderer({in.getFullPathName(), out.getFullPathName()});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // Also shows that a sound file of any of these layouts brings no warning.
        EXPECT_TRUE(result.output.isEmpty()) << result.output;
        ASSERT_EQ(runRenderer({decoded.getFullPathName(), expected.getFullPathName()}).exitCode, 0);
        EXPECT_EQ(firstDifference(readAudio(out).audio, readAudio(expected).audio), -1);
        EXPECT_EQ(readAudio(out).audio.getNumSamples(), frames);
    };

    struct Case
    {
        const char* name;
        int bits;
        int channels;
    };
    const auto source = noise(2, 3000, 13);
    for (const auto& c :
         {Case{"8.wav", 8, 2}, Case{"16.wav", 16, 1}, Case{"24.wav", 24, 2}, Case{"32f.wav", 32, 1},
          Case{"8.aiff", 8, 1}, Case{"16.aif", 16, 2}, Case{"24.aiff", 24, 2}})
    {
        SCOPED_TRACE(c.name);
        const auto in = dir.getChildFile(c.name);
        juce::AudioBuffer<float> audio(c.channels, source.getNumSamples());
        for (int ch = 0; ch < c.channels; ++ch)
            audio.copyFrom(ch, 0, source, ch, 0, source.getNumSamples());
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            // The extension picks the format, so the same code writes the WAV and the AIFF cases.
            auto* format = formats.findFormatForFileExtension(in.getFileExtension());
            ASSERT_NE(format, nullptr);
            std::unique_ptr<juce::AudioFormatWriter> writer(
                format->createWriterFor(new juce::FileOutputStream(in), sampleRate,
                                        static_cast<unsigned>(c.channels), c.bits, {}, 0));
            ASSERT_NE(writer, nullptr);
            // The writer is destroyed at the end of this block, which completes and closes the
            // file before rendersAsDecoded() opens it.
            ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
        }
        rendersAsDecoded(in, source.getNumSamples());
    }

    // Layouts the framework's writers do not make.
    writeBytes(dir.getChildFile("plain.wav"), wavFixture());
    // The three layouts built below carry this same audio, so each must decode to it.
    const auto plain = readAudio(dir.getChildFile("plain.wav")).audio;
    auto extensible = wavFixture();
    static constexpr unsigned char pcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    Bytes extension{22, 0, 16, 0, 3, 0, 0, 0}; // size, valid bits, speaker mask
    extension.insert(extension.end(), pcmGuid, pcmGuid + 16);
    // Goes to the end of the format chunk, right before the data chunk at 36.
    extensible.insert(extensible.begin() + wavDataSize - 4, extension.begin(), extension.end());
    // The 16 bytes of plain format plus the 24 inserted: 8 of fields and 16 of identifier.
    putLe(extensible, wavFmtSize, 40);
    putLe(extensible, wavTag, 0xFFFE, 2);
    // The file has grown by 24 bytes, so the outer size is worked out again.
    putLe(extensible, 4, static_cast<std::uint32_t>(extensible.size() - 8));

    auto littleEndianAifc = aiffFixture();
    // Swaps the two bytes of each sample, as "sowt" stores them low byte first. This must come
    // before the insertion below, which moves the audio 4 bytes away from aiffData.
    for (std::size_t i = aiffData; i + 1 < littleEndianAifc.size(); i += 2)
        std::swap(littleEndianAifc[i], littleEndianAifc[i + 1]);
    std::memcpy(littleEndianAifc.data() + 8, "AIFC", 4);
    putBe(littleEndianAifc, aiffCommSize, 22);
    const char sowt[] = "sowt";
    littleEndianAifc.insert(littleEndianAifc.begin() + aiffRate + 10, sowt, sowt + 4);
    putBe(littleEndianAifc, 4, static_cast<std::uint32_t>(littleEndianAifc.size() - 8));

    // AIFF's chunks come in any order: the audio before its format.
    const auto aiff = aiffFixture();
    // The 12-byte FORM header, then the SSND chunk from 38 to the end, then the COMM chunk from 12
    // to 37. The total stays the same, so the outer size still holds.
    Bytes ssndFirst(aiff.begin(), aiff.begin() + 12);
    ssndFirst.insert(ssndFirst.end(), aiff.begin() + aiffSsndSize - 4, aiff.end());
    ssndFirst.insert(ssndFirst.end(), aiff.begin() + 12, aiff.begin() + aiffSsndSize - 4);

    for (const auto& [name, bytes] :
         {std::pair{"extensible.wav", extensible}, std::pair{"sowt.aiff", littleEndianAifc},
          std::pair{"audio-first.aiff", ssndFirst}})
    {
        SCOPED_TRACE(name);
        writeBytes(dir.getChildFile(name), bytes);
        // Checks the hand-built file first: if the framework does not decode it to the same audio,
        // the fault is in the bytes made here and not in the renderer.
        EXPECT_EQ(firstDifference(readAudio(dir.getChildFile(name)).audio, plain), -1);
        rendersAsDecoded(dir.getChildFile(name), fixtureFrames);
    }
}

// AIFF holds its rate as an 80-bit number, which may carry a fraction or fall a hair short of a
// whole rate; the render runs at the nearest whole rate. (The framework's reader takes the whole
// number below, which a double of the rate may already exceed: such files were refused.)
TEST_F(Render, aiffRatesBetweenWholeNumbersRenderAtTheNearest)
{
    struct Case
    {
        const char* what;
        std::uint32_t exponent, high, low; // sign and exponent, then the 64-bit mantissa
        double expected;
    };
    // With exponent 0x400E, which is 16383 + 15, the top 16 bits of the mantissa are the whole
    // part: 0xACC0 is 44224 and the ones after it bring it just below 44225, while 0xAC44C000 is
    // 44100 and 0xC000 / 65536 = 0.75. With 0x400D the value is half as large: 0xADDD is 44509, so
    // the rate is a little over 22254.5 and goes up to 22255.
    const Case cases[] = {
        {"a hair under 44225", 0x400E, 0xACC0FFFF, 0xFFFFFFFF, 44225.0},
        {"44100.75", 0x400E, 0xAC44C000, 0, 44101.0},
        {"22254.5454..., an early sampler's rate", 0x400D, 0xADDD1745, 0xD1745800, 22255.0},
        {"44100 exactly", 0x400E, 0xAC440000, 0, 44100.0},
    };
    const auto in = dir.getChildFile("in.aiff");
    const auto out = dir.getChildFile("out.wav");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        writeBytes(in, edited(aiffFixture(),
                              [&c](Bytes& b)
                              {
                                  // These three writes fill all 10 bytes of the rate: 2 of sign
                                  // and exponent and twice 4 of mantissa.
                                  putBe(b, aiffRate, c.exponent, 2);
                                  putBe(b, aiffRate + 2, c.high);
                                  putBe(b, aiffRate + 6, c.low);
                              }));
        const auto result = runRenderer({in.getFullPathName(), out.getFullPathName()});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const auto written = readAudio(out);
        EXPECT_EQ(written.rate, c.expected);
        // Only the rate is rounded; the audio keeps its number of frames.
        EXPECT_EQ(written.audio.getNumSamples(), fixtureFrames);
    }
}

// Stopped by a signal in the middle of a render, the renderer leaves neither the output nor its
// hidden part-written file behind.
TEST_F(Render, aStopSignalLeavesNoFilesBehindUnlessItWasIgnoredAtStart)
{
    const auto in = dir.getChildFile("in.wav");
    writeWav(in, noise(2, 10 * static_cast<int>(sampleRate), 21), 16);
    const auto out = dir.getChildFile("out.wav");
    // One-sample blocks make the render last long enough to be caught in the act.
    const std::string renderer = QUARN_RENDER_PATH, block = "--block", one = "1",
                      inPath = in.getFullPathName().toStdString(),
                      outPath = out.getFullPathName().toStdString();
    // posix_spawn() takes pointers to non-const characters, hence the casts. They point into the
    // strings above, which must live until the last spawn.
    char* const argv[] = {const_cast<char*>(renderer.c_str()), const_cast<char*>(block.c_str()),
                          const_cast<char*>(one.c_str()),      const_cast<char*>(inPath.c_str()),
                          const_cast<char*>(outPath.c_str()),  nullptr};
    // All files less those that are not hidden. While a render runs this shows its part-written
    // output.
    const auto hiddenFiles = [this]
    {
        return dir.getNumberOfChildFiles(juce::File::findFiles) -
               dir.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles);
    };

    struct Case
    {
        int signal;
        bool ignoredAtStart; // as nohup starts a command with HUP
    };
    for (const auto& c : {Case{SIGTERM, false}, Case{SIGHUP, true}})
    {
        SCOPED_TRACE(strsignal(c.signal) + std::string(c.ignoredAtStart ? ", ignored" : ""));
        out.deleteFile();
        // A spawned program inherits an ignored signal as ignored, so the setting is made in this
        // process just before the spawn. SIG_DFL in the other case makes sure that the child does
        // not start with the signal ignored by whoever started the tests.
        const auto before = std::signal(c.signal, c.ignoredAtStart ? SIG_IGN : SIG_DFL);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, renderer.c_str(), nullptr, nullptr, argv, environ);
        // Put back before the assertion below, which may leave the test.
        std::signal(c.signal, before);
        ASSERT_EQ(spawned, 0);

        // Waits up to 2000 * 5 ms = 10 s for the hidden file to appear, the sign that the render
        // is under way, and goes on as soon as it does.
        for (int i = 0; i < 2000 && hiddenFiles() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // An EXPECT and not an ASSERT, so that the child is still signalled and waited for when
        // this fails.
        EXPECT_EQ(hiddenFiles(), 1) << "no part-written output seen";
        ::kill(pid, c.signal);
        int status = 0;
        // Waits for the renderer to end before the folder is looked at, and collects its status so
        // that no zombie stays behind.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The renderer has to catch the signal, tidy up and exit by itself; a process that the
        // signal killed could not have removed its file.
        ASSERT_TRUE(WIFEXITED(status)) << "died of the signal";
        // When the signal was ignored at the start, the render must run to its end and succeed,
        // with the output in place.
        EXPECT_EQ(WEXITSTATUS(status), c.ignoredAtStart ? 0 : 1);
        EXPECT_EQ(hiddenFiles(), 0);
        EXPECT_EQ(out.exists(), c.ignoredAtStart);
    }
}

// A disk that fills as the last bytes go out: the writer reports nothing then, and the file
// lacks only a header's length, which a check of the audio's size alone let through.
TEST_F(Render, anOutputCutShortAtItsEndIsAFailure)
{
    const auto in = dir.getChildFile("in.wav");
    // 16-bit stereo: 192 KiB of audio, the file size limit below (bash counts it in KiB).
    static constexpr int frames = 49152;
    // The audio alone is 49152 * 4 = 196608 bytes, exactly the 192 KiB allowed, so the header
    // takes the output past the limit only at the very end. The input is written here, before any
    // limit applies.
    writeWav(in, noise(2, frames, 23), 16);
    const auto out = dir.getChildFile("out.wav");
    // The limit and the ignored XFSZ signal pass through exec to the renderer, whose write then
    // fails with an error instead of the signal ending it.
    const auto result =
        runRendererInShell("ulimit -f 192; trap '' XFSZ; exec \"$0\" --bits 16 \"$1\" \"$2\"",
                           {in.getFullPathName(), out.getFullPathName()});
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.output.contains("failed")) << result.output;
    EXPECT_FALSE(out.exists());
}

// A state file as a shell hands it over: through a pipe, or onto a disk that takes no more.
TEST_F(Render, stateFilesGoThroughPipesAndFailedWritesAreReported)
{
    const auto saved = dir.getChildFile("saved.state");
    const auto piped = dir.getChildFile("piped.state");
    ASSERT_EQ(runRenderer({"--pan", "0.5", "--save-state", saved.getFullPathName()}).exitCode, 0);

    auto result = runRendererInShell("cat \"$1\" | \"$0\" --state /dev/stdin --save-state \"$2\"",
                                     {saved.getFullPathName(), piped.getFullPathName()});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Loading a state and saving it unchanged must give the same file, although a pipe cannot tell
    // its size beforehand.
    EXPECT_EQ(piped.loadFileAsString(), saved.loadFileAsString());

    // No file may grow: the write fails (EFBIG) instead of the process being stopped.
    result =
        runRendererInShell("ulimit -f 0; trap '' XFSZ; exec \"$0\" --pan 0.25 --save-state \"$1\"",
                           {saved.getFullPathName()});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(result.output.contains("failed")) << result.output;
    // The copy in piped.state still holds the state saved first, so it shows what saved.state must
    // contain after the failed attempt to replace it.
    EXPECT_EQ(saved.loadFileAsString(), piped.loadFileAsString()) << "the earlier state was lost";
}

// A command run in a folder that was removed under it: a relative name has nothing to be found
// from, and must not be taken from the root instead (the output went to "/out.wav").
TEST_F(Render, relativeNamesFailWhenTheCurrentFolderIsGone)
{
    const auto in = dir.getChildFile("in.wav");
    writeWav(in, noise(2, 480, 29));
    // A name used nowhere else, so that a file of this name in the root folder can only come from
    // this test.
    const auto name = "quarn-render-" + juce::Uuid().toDashedString() + ".wav";
    // The name is tried both as the audio output and as the state file, as the two are given in
    // different ways.
    const juce::StringArray relatives[] = {{in.getFullPathName(), name}, {"--save-state", name}};
    for (const auto& arguments : relatives)
    {
        // The script takes this folder as its first argument, makes it, enters it and removes it.
        // Its shift then drops the argument, and the renderer gets only the ones added below.
        juce::StringArray args{dir.getChildFile("gone").getFullPathName()};
        args.addArray(arguments);
        const auto result = runRendererInShell(
            "mkdir \"$1\" && cd \"$1\" && rmdir \"$1\" && shift && exec \"$0\" \"$@\"", args);
        const juce::File atTheRoot("/" + name);
        EXPECT_FALSE(atTheRoot.exists()) << arguments.joinIntoString(" ");
        // Should the check above fail, this keeps the stray file from staying in the root folder.
        atTheRoot.deleteFile();
        EXPECT_NE(result.exitCode, 0) << result.output;
        EXPECT_TRUE(result.output.contains("the current folder no longer exists")) << result.output;
    }
}

// Samples beyond full scale are lost in an integer output, so the renderer has to say so, while a
// float output holds them and must bring no message.
TEST_F(Render, clippingInAnIntegerOutputIsReported)
{
    struct Case
    {
        float gain;
        const char* bits;
        bool warned;
    };
    const auto in = dir.getChildFile("in.wav");
    // Noise peaks at 0.9, so a gain of 1.6 takes it to about 1.44, past full scale, and a gain of
    // 1 leaves it below. The input is a float file, which keeps the peaks until the renderer reads
    // them.
    for (const auto& c : {Case{1.6f, "16", true}, Case{1.6f, "24", true}, Case{1.6f, "32", false},
                          Case{1.0f, "16", false}})
    {
        SCOPED_TRACE(juce::String(c.gain) + " into " + c.bits + " bits");
        auto audio = noise(2, 4000, 19);
        audio.applyGain(c.gain);
        writeWav(in, audio);
        const auto result = runRenderer({"--mix", "0", "--bits", c.bits, in.getFullPathName(),
                                         dir.getChildFile("out.wav").getFullPathName()});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // Holds in both directions: the message has to appear with the right depth where samples
        // clip, and stay away where they do not.
        EXPECT_EQ(result.output.contains("clipped in the " + juce::String(c.bits) + "-bit output"),
                  c.warned)
            << result.output;
    }
}
