// quarn-render: runs the effect over an audio file, block by block as a host would, and writes
// the result. It links no GUI: it runs where no display exists.

#include "CaughtSignals.h"
#include "InputFile.h"
#include "RenderState.h"
#include "State.h"
#include "core/Effect.h"
#include "core/ParameterTable.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace
{
static constexpr int defaultBlockSize = 512;
static constexpr int maxBlockSize = 65536;
// Tempo a playing simulated host reports when none is given.
static constexpr double defaultHostBpm = 120.0;
// Far beyond any musical tempo; only guards the position arithmetic against nonsense.
static constexpr double maxHostBpm = 999.0;
// Below this length a progress bar would only flicker.
static constexpr double progressMinSeconds = 10.0;

// Set by SIGINT, SIGTERM or SIGHUP; the render stops at the next block and unwinds, so the hidden
// output file goes with it instead of lying about at full size.
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int signal)
{
    stopRequested = 1;
    std::signal(signal, SIG_DFL); // a second one ends the program at once
}

// Caught only while the output is being written; elsewhere a signal ends the program as usual.
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// One line on stderr and a non-zero exit: thrown by every check, caught in main.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const juce::String& message)
{
    throw Failure(message.toStdString());
}

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}

// The transport of a host that plays from startPpq at a fixed tempo, advanced block by block.
struct SimulatedHost
{
    double bpm = defaultHostBpm;
    bool playing = false;
    double startPpq = 0.0;
    double sampleRate = 48000.0;
    std::int64_t samplesDone = 0;

    quarn::TransportReport report() const
    {
        quarn::TransportReport info;
        info.hasTempo = true;
        info.bpm = bpm;
        info.playing = playing;
        info.hasPpq = true;
        info.ppq = startPpq + static_cast<double>(samplesDone) * bpm / (60.0 * sampleRate);
        return info;
    }
};

using RenderState::Setup;

struct Options
{
    std::map<juce::String, juce::String> parameterTexts; // by parameter ID
    juce::String stateFile;
    juce::String saveStateFile;
    std::optional<double> hostBpm;
    bool play = false;
    double startPpq = 0.0;
    // Block sizes, used in turn; one entry is a fixed size, as hosts mostly use.
    std::vector<int> blockSizes{defaultBlockSize};
    std::optional<int> bits;
    juce::StringArray files;
    bool help = false;
};

double parseNumber(const juce::String& option, const juce::String& text)
{
    double value = 0.0;
    if (!QuarnState::parseValue(text, value))
        fail(option + ": " + quoted(text) + " is not a number");
    return value;
}

int parseWhole(const juce::String& option, const juce::String& text, int low, int high)
{
    const double value = parseNumber(option, text);
    if (value != std::floor(value) || value < low || value > high)
        fail(option + ": " + quoted(text) + " is not a whole number from " + juce::String(low) +
             " to " + juce::String(high));
    return static_cast<int>(value);
}

bool isParameterId(const juce::String& id)
{
    return quarn::findParam(id.toRawUTF8()) < quarn::numParams;
}

Options parseArguments(const juce::StringArray& args)
{
    Options options;
    for (int i = 0; i < args.size(); ++i)
    {
        juce::String arg = args[i];
        if (!arg.startsWith("-") || arg == "-")
        {
            options.files.add(arg);
            continue;
        }
        if (arg == "-h" || arg == "--help")
        {
            options.help = true;
            continue;
        }
        if (arg == "--play")
        {
            options.play = true;
            continue;
        }

        juce::String value;
        bool hasValue = false;
        if (arg.startsWith("--") && arg.containsChar('='))
        {
            value = arg.fromFirstOccurrenceOf("=", false, false);
            arg = arg.upToFirstOccurrenceOf("=", false, false);
            hasValue = true;
        }
        const auto name = arg.substring(2);
        const bool known =
            arg.startsWith("--") &&
            (isParameterId(name) || name == "state" || name == "save-state" || name == "host-bpm" ||
             name == "start-ppq" || name == "block" || name == "blocks" || name == "bits");
        if (!known)
            fail("unknown option " + quoted(arg) + " (see --help)");
        if (!hasValue)
        {
            if (i + 1 >= args.size())
                fail(arg + " needs a value");
            value = args[++i];
        }

        // An empty name (an unset shell variable, say) would otherwise pass as no option at all.
        if ((name == "state" || name == "save-state") && value.isEmpty())
            fail(arg + " needs a file name");

        if (isParameterId(name))
            options.parameterTexts[name] = value;
        else if (name == "state")
            options.stateFile = value;
        else if (name == "save-state")
            options.saveStateFile = value;
        else if (name == "host-bpm")
        {
            const double bpm = parseNumber(arg, value);
            if (!(bpm > 0.0 && bpm <= maxHostBpm))
                fail(arg + ": " + quoted(value) + " is out of range (above 0, up to " +
                     juce::String(maxHostBpm) + ")");
            options.hostBpm = bpm;
        }
        else if (name == "start-ppq")
        {
            options.startPpq = parseNumber(arg, value);
            options.play = true;
        }
        else if (name == "block")
            options.blockSizes = {parseWhole(arg, value, 1, maxBlockSize)};
        else if (name == "blocks")
        {
            options.blockSizes.clear();
            for (const auto& size : juce::StringArray::fromTokens(value, ",", ""))
                options.blockSizes.push_back(parseWhole(arg, size, 1, maxBlockSize));
            if (options.blockSizes.empty())
                fail(arg + " needs at least one block size");
        }
        else if (name == "bits")
        {
            const int bits = parseWhole(arg, value, 16, 32);
            if (bits != 16 && bits != 24 && bits != 32)
                fail(arg + ": " + quoted(value) + " must be 16, 24 or 32");
            options.bits = bits;
        }
    }
    return options;
}

juce::String rangeText(const quarn::ParamInfo& info)
{
    if (info.kind == quarn::ParamKind::choice)
        return juce::StringArray(info.choices, info.numChoices).joinIntoString(", ");
    if (info.kind == quarn::ParamKind::toggle)
        return "on, off";
    return juce::String(info.start) + " to " + juce::String(info.end);
}

juce::String defaultText(const quarn::ParamInfo& info)
{
    if (info.kind == quarn::ParamKind::toggle)
        return info.defaultValue > 0.5f ? "on" : "off";
    if (info.kind == quarn::ParamKind::choice)
        return info.choices[static_cast<int>(info.defaultValue)];
    return juce::String(info.defaultValue);
}

void printHelp()
{
    juce::String text;
    text << "Usage: quarn-render [options] INPUT OUTPUT\n"
         << "       quarn-render [options] --save-state FILE\n\n"
         << "Runs the Tessoly QUARN effect over INPUT (WAV or AIFF, mono or stereo) and writes\n"
         << "OUTPUT (.wav, .aif or .aiff) at the same length and sample rate. The input is never\n"
         << "changed; the output appears only when it is complete. A damaged header is refused;\n"
         << "a file cut short in its audio is rendered as far as it goes, with a warning.\n\n"
         << "Parameters (names are not case-sensitive; choices also take their index):\n";
    for (const auto& info : quarn::params)
        text << "  --" << juce::String(info.id).paddedRight(' ', 10)
             << juce::String(info.name).paddedRight(' ', 12) << rangeText(info) << "  (default "
             << defaultText(info) << ")\n";
    text << "\nState:\n"
         << "  --state FILE        start from a state file (as saved by the app's \"Save current "
            "state...\");\n"
         << "                      parameter options then override it\n"
         << "  --save-state FILE   write the resulting state to FILE\n\n"
         << "Simulated host (without these the effect runs free at --tempo, as in the app):\n"
         << "  --host-bpm BPM      tempo the host reports, above 0 up to " << maxHostBpm
         << " (default " << defaultHostBpm << " when playing)\n"
         << "  --play              the host's transport plays from the start of the file\n"
         << "  --start-ppq PPQ     ... from this position in quarter notes (default 0; implies "
            "--play)\n"
         << "  --block N           block size, 1 to " << maxBlockSize << " (default "
         << defaultBlockSize << ")\n"
         << "  --blocks N,N,...    block sizes used in turn, as a host whose blocks vary\n\n"
         << "Output:\n"
         << "  --bits N            16, 24 or 32 (32 = 32-bit float; default 32 for WAV, 24 for "
            "AIFF,\n"
         << "                      which holds no float)\n"
         << "  -h, --help          this text\n\n"
         << "Example:\n"
         << "  quarn-render --shape GATE --rate \"1/8 D\" --cutoff 800 --host-bpm 128 --play "
            "in.wav out.wav\n";
    std::fputs(text.toRawUTF8(), stdout);
}

// Sets a parameter as a host would through its normalised value, which snaps it to its step.
void setParameter(Setup& setup, const juce::String& id, const juce::String& text)
{
    const auto index = quarn::findParam(id.toRawUTF8());
    const auto& info = quarn::params[index];
    const auto option = "--" + id;
    const auto word = text.trim();
    float plain = 0.0f;

    if (info.kind == quarn::ParamKind::choice)
    {
        const juce::StringArray choices(info.choices, info.numChoices);
        const int named = choices.indexOf(word, true);
        if (named >= 0)
            plain = static_cast<float>(named);
        // Past nine digits an index would wrap round in an int and name another choice.
        else if (word.containsOnly("0123456789") && word.isNotEmpty() &&
                 word.trimCharactersAtStart("0").length() <= 9 &&
                 word.getIntValue() < choices.size())
            plain = static_cast<float>(word.getIntValue());
        else
            fail(option + ": " + quoted(text) + " is not one of " + choices.joinIntoString(", "));
    }
    else if (info.kind == quarn::ParamKind::toggle)
    {
        const auto lower = word.toLowerCase();
        if (lower == "on" || lower == "true" || lower == "yes" || lower == "1")
            plain = 1.0f;
        else if (lower == "off" || lower == "false" || lower == "no" || lower == "0")
            plain = 0.0f;
        else
            fail(option + ": " + quoted(text) + " is not on or off");
    }
    else
    {
        const double value = parseNumber(option, text);
        if (value < info.start || value > info.end)
            fail(option + ": " + quoted(text) + " is out of range (" + rangeText(info) + ")");
        plain = static_cast<float>(value);
    }
    RenderState::setValue(setup, index, plain);
}

void loadState(Setup& setup, const juce::File& file)
{
    if (!file.existsAsFile())
        fail("cannot open state file " + quoted(file.getFullPathName()) + ": no such file");
    // Read up to one byte past the limit rather than trusting the file's size, which a pipe or
    // a device (/dev/zero) reports as 0.
    juce::FileInputStream in(file);
    if (!in.openedOk())
        fail("cannot read state file " + quoted(file.getFullPathName()) + ": " +
             in.getStatus().getErrorMessage());
    juce::MemoryBlock data;
    in.readIntoMemoryBlock(data, QuarnState::maxBlockBytes + 1);
    if (data.getSize() > static_cast<std::size_t>(QuarnState::maxBlockBytes))
        fail("state file " + quoted(file.getFullPathName()) + " is too large to be a state");

    // The plug-in ignores a bad state silently; a tool must say so. The same reader decides.
    if (!RenderState::load(setup, data.getData(), data.getSize()))
        fail("state file " + quoted(file.getFullPathName()) + " is not a valid QUARN state");
}

// Writes through a hidden file next to the target, renamed over it only when complete; a failure
// (thrown or returned) leaves the target as it was and deletes the hidden file.
void writeAtomically(const juce::File& target, const std::function<bool(const juce::File&)>& write)
{
    juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    if (!write(temp.getFile()))
        fail("writing " + quoted(target.getFullPathName()) + " failed");
    if (!temp.overwriteTargetFileWithTemporary())
        fail("cannot replace " + quoted(target.getFullPathName()));
}

std::unique_ptr<juce::FileOutputStream> openForWriting(const juce::File& file,
                                                       const juce::File& target)
{
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        fail("cannot write " + quoted(target.getFullPathName()) + ": " +
             stream->getStatus().getErrorMessage());
    return stream;
}

void checkWritable(const juce::File& target)
{
    if (target.isDirectory())
        fail("cannot write " + quoted(target.getFullPathName()) + ": it is a folder");
    if (!target.getParentDirectory().isDirectory())
        fail("cannot write " + quoted(target.getFullPathName()) + ": its folder does not exist");
}

juce::File fileFromArgument(const juce::String& path)
{
    if (juce::File::isAbsolutePath(path))
        return juce::File(path);
    // With the folder it runs in removed, the framework names a relative file from the root:
    // "out.wav" was written as "/out.wav".
    const auto folder = juce::File::getCurrentWorkingDirectory();
    if (folder == juce::File())
        fail("cannot find " + quoted(path) + ": the current folder no longer exists");
    return folder.getChildFile(path);
}

bool sameFile(const juce::File& a, const juce::File& b)
{
    const std::filesystem::path pathA = a.getFullPathName().toStdString();
    const std::filesystem::path pathB = b.getFullPathName().toStdString();
    std::error_code error;
    if (std::filesystem::equivalent(pathA, pathB, error))
        return true;
    // A file not written yet has no identity to compare; its folder has, through any link to it.
    const auto realA = std::filesystem::weakly_canonical(pathA, error);
    if (error)
        return a == b;
    const auto realB = std::filesystem::weakly_canonical(pathB, error);
    return error ? a == b : realA == realB;
}

// Samples as the writers take integers, full scale in 32 bits, from a value rounded to the
// nearest step of the given depth and held inside it; returns how many lay beyond full scale.
std::int64_t toIntegers(const float* samples, int n, int bits, int* out)
{
    const double scale = std::ldexp(1.0, bits - 1);
    const double highest = scale - 1.0;
    std::int64_t clipped = 0;
    for (int i = 0; i < n; ++i)
    {
        const float x = samples[i];
        clipped += std::abs(x) > 1.0f ? 1 : 0;
        // NaN lands on silence.
        const double step = x == x ? std::nearbyint(static_cast<double>(x) * scale) : 0.0;
        const auto held = static_cast<int>(std::clamp(step, -scale, highest));
        out[i] = static_cast<int>(static_cast<unsigned>(held) << (32 - bits));
    }
    return clipped;
}

class ProgressBar
{
public:
    explicit ProgressBar(bool show) : shown(show) {}

    void update(std::int64_t done, std::int64_t total)
    {
        if (!shown || total <= 0)
            return;
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        static constexpr int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%",
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }

    void finish()
    {
        if (shown && lastPercent >= 0)
            std::fputs("\n", stderr);
    }

private:
    bool shown;
    int lastPercent = -1;
};

void render(const Setup& setup, const Options& options, const juce::File& inputFile,
            const juce::File& outputFile)
{
    if (!inputFile.existsAsFile())
        fail("cannot open input " + quoted(inputFile.getFullPathName()) + ": no such file");
    if (sameFile(inputFile, outputFile))
        fail("output " + quoted(outputFile.getFullPathName()) + " is the input file");

    const auto extension = outputFile.getFileExtension().toLowerCase();
    const bool aiff = extension == ".aif" || extension == ".aiff";
    if (!aiff && extension != ".wav")
        fail("output " + quoted(outputFile.getFullPathName()) + " must end in .wav, .aif or .aiff");
    const int bits = options.bits.value_or(aiff ? 24 : 32);
    if (aiff && bits == 32)
        fail("--bits: AIFF output holds 16 or 24 bits; use .wav for 32-bit float");
    checkWritable(outputFile);

    const auto inputName = quoted(inputFile.getFullPathName());
    InputLayout input;
    {
        juce::FileInputStream probe(inputFile);
        if (!probe.openedOk())
            fail("cannot read input " + inputName + ": " + probe.getStatus().getErrorMessage());
        const auto problem = inspectInput(probe, input);
        if (problem.isNotEmpty())
            fail("input " + inputName + " " + problem);
    }
    auto stream = std::make_unique<CleanInputStream>(inputFile, input);
    if (!stream->openedOk())
        fail("cannot read input " + inputName);
    auto* cleanStream = stream.get();
    std::unique_ptr<juce::AudioFormatReader> reader(
        input.aiff ? juce::AiffAudioFormat().createReaderFor(stream.release(), true)
                   : juce::WavAudioFormat().createReaderFor(stream.release(), true));
    // The clean header says exactly what the walk found; a reader that sees anything else would
    // render the wrong thing.
    if (reader == nullptr || static_cast<int>(reader->numChannels) != input.channels ||
        static_cast<int>(reader->bitsPerSample) != input.bits ||
        reader->usesFloatingPointData != input.isFloat ||
        reader->lengthInSamples != input.framesPresent ||
        std::abs(reader->sampleRate - input.sampleRate) >= 1.0)
        fail("input " + inputName + " has a header this renderer cannot read");
    const int channels = input.channels;
    const double sampleRate = reader->sampleRate;

    SimulatedHost host;
    host.sampleRate = sampleRate;
    host.playing = options.play;
    host.startPpq = options.startPpq;
    host.bpm = options.hostBpm.value_or(defaultHostBpm);
    const bool hostPresent = options.play || options.hostBpm.has_value();
    quarn::Effect effect;
    effect.prepare(sampleRate);

    const std::int64_t total = reader->lengthInSamples;
    // Integer output holds nothing beyond full scale; say so rather than clip in silence.
    const bool integerOutput = bits < 32;
    std::int64_t clipped = 0;
    ProgressBar progress(isatty(STDERR_FILENO) != 0 &&
                         static_cast<double>(total) > progressMinSeconds * sampleRate);

    const CaughtSignals<std::size(stopSignals)> stopOnSignal(stopSignals, requestStop);
    writeAtomically(
        outputFile,
        [&](const juce::File& temp)
        {
            auto out = openForWriting(temp, outputFile);
            auto* outStream = out.get();
            juce::WavAudioFormat wav;
            juce::AiffAudioFormat aiffFormat;
            juce::AudioFormat& format = aiff ? static_cast<juce::AudioFormat&>(aiffFormat) : wav;
            std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
                outStream, sampleRate, static_cast<unsigned int>(channels), bits, {}, 0));
            if (writer == nullptr)
                fail("cannot write " + juce::String(bits) + "-bit " + (aiff ? "AIFF" : "WAV"));
            out.release(); // the writer owns the stream now
            const auto& sizes = options.blockSizes;
            const int longest = *std::max_element(sizes.begin(), sizes.end());
            juce::AudioBuffer<float> buffer(channels, longest);
            // Integer samples, rounded here: the framework's writer scales by 2^31 - 1 and drops
            // the low bits, a step low on half the positive samples (a 16-bit file rendered dry
            // to 16 bits came back changed).
            std::vector<std::vector<int>> integers(
                integerOutput ? static_cast<std::size_t>(channels) : 0,
                std::vector<int>(static_cast<std::size_t>(longest)));
            std::vector<const int*> integerChannels;
            for (const auto& channel : integers)
                integerChannels.push_back(channel.data());
            integerChannels.push_back(nullptr);
            bool ok = true;
            for (std::int64_t position = 0, block = 0; position < total && ok; ++block)
            {
                const int n = static_cast<int>(std::min<std::int64_t>(
                    sizes[static_cast<std::size_t>(block) % sizes.size()], total - position));
                buffer.setSize(channels, n, false, false, true);
                if (stopRequested != 0)
                    fail("interrupted; nothing written");
                if (!reader->read(&buffer, 0, n, position, true, true) || cleanStream->readFailed())
                    fail("cannot read input " + inputName + ": reading failed at sample " +
                         juce::String(position));
                // Without a host, or with host sync off, there is nothing to follow.
                quarn::HostView view;
                quarn::TransportReport report;
                if (hostPresent && quarn::Effect::followsHost(setup.values))
                {
                    report = host.report();
                    view = {true, &report};
                }
                float* left = buffer.getWritePointer(0);
                float* right = channels > 1 ? buffer.getWritePointer(1) : left;
                effect.process(left, right, n, setup.values, view);
                if (integerOutput)
                {
                    for (int ch = 0; ch < channels; ++ch)
                        clipped += toIntegers(buffer.getReadPointer(ch), n, bits,
                                              integers[static_cast<std::size_t>(ch)].data());
                    ok = writer->write(integerChannels.data(), n);
                }
                else
                    ok = writer->writeFromAudioSampleBuffer(buffer, 0, n);
                position += n;
                host.samplesDone = position;
                progress.update(position, total);
            }
            progress.finish();
            ok = ok && outStream->getStatus().wasOk();
            // The writer writes its last bytes and the header only as it goes, and says nothing of
            // a failure then (a disk full at the last block): the file is read back as an input.
            writer.reset();
            juce::FileInputStream written(temp);
            InputLayout layout;
            return ok && written.openedOk() && inspectInput(written, layout).isEmpty() &&
                   layout.framesDeclared == total && layout.framesPresent == total;
        });
    // Said once the output is in place, so the line never comes with a failure.
    if (input.framesPresent < input.framesDeclared)
        std::fprintf(stderr,
                     "quarn-render: warning: input %s is cut short: it holds %lld of the %lld "
                     "samples its header declares; rendered those\n",
                     inputName.toRawUTF8(), static_cast<long long>(input.framesPresent),
                     static_cast<long long>(input.framesDeclared));
    if (clipped > 0)
        std::fprintf(stderr,
                     "quarn-render: warning: %lld samples beyond full scale were clipped in the "
                     "%d-bit output; use --bits 32 to keep them\n",
                     static_cast<long long>(clipped), bits);
}

int run(const juce::StringArray& args)
{
    const auto options = parseArguments(args);
    if (options.help)
    {
        printHelp();
        return 0;
    }

    if (options.files.size() > 2)
        fail("too many file names (expected INPUT OUTPUT)");
    if (options.files.size() == 1)
        fail("missing OUTPUT file name (expected INPUT OUTPUT)");
    if (options.files.isEmpty() && options.saveStateFile.isEmpty())
        fail("missing INPUT and OUTPUT file names (see --help)");

    Setup setup;
    if (options.stateFile.isNotEmpty())
        loadState(setup, fileFromArgument(options.stateFile));
    for (const auto& [id, text] : options.parameterTexts)
        setParameter(setup, id, text);

    // Every check on the state target comes first, the writing last: a command that fails
    // leaves an earlier state file as it was.
    const auto stateTarget = fileFromArgument(options.saveStateFile);
    if (options.saveStateFile.isNotEmpty())
    {
        checkWritable(stateTarget);
        for (const auto& name : options.files)
            if (sameFile(fileFromArgument(name), stateTarget))
                fail("--save-state " + quoted(stateTarget.getFullPathName()) +
                     " is one of the audio files");
    }

    if (options.files.size() == 2)
        render(setup, options, fileFromArgument(options.files[0]),
               fileFromArgument(options.files[1]));

    if (options.saveStateFile.isNotEmpty())
    {
        // Written unbuffered and synced before it replaces the target: a buffered stream fails
        // only when it closes, after the state had been reported written.
        if (!QuarnState::writeFile(stateTarget, RenderState::save(setup)))
            fail("writing " + quoted(stateTarget.getFullPathName()) + " failed");
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    try
    {
        return run(args);
    }
    catch (const Failure& failure)
    {
        std::fprintf(stderr, "quarn-render: %s\n", failure.what());
        return 1;
    }
}
