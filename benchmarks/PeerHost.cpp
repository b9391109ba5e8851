// A small offline plug-in host for side-by-side cost figures: it runs one LV2 or LADSPA plug-in
// over a sound file in 512-frame blocks, several times, and prints the median processing time.
// The processing itself happens inside quarn_peer_process, so a profiler can count only that.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

const char* const usage =
    "usage: quarn_peer_host --lv2 URI | --ladspa FILE.so  --input FILE.wav\n"
    "                       [--set NAME=VALUE]... [--set-normalised NAME=X]... [--runs N]\n"
    "                       [--list]\n"
    "Runs the plug-in over the file in 512-frame blocks at 48 kHz, N times (default 5), and\n"
    "prints frames, the median seconds of processing and nanoseconds per frame.\n"
    "--set takes a parameter's name as the plug-in shows it and a value in its own units;\n"
    "--set-normalised takes the framework's 0..1 value instead (for choices whose labels a\n"
    "format maps inconsistently). --list prints the parameters and exits. LV2 bundles are\n"
    "searched in LV2_PATH as well.";

int fail(const juce::String& message)
{
    std::fprintf(stderr, "quarn_peer_host: %s\n", message.toRawUTF8());
    return 1;
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin,
                                             const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName(200).equalsIgnoreCase(name))
            return p;
    return nullptr;
}
// Formats disagree on what text a parameter accepts, but all of them print their values: find
// the normalised value whose text is the number asked for (values rise with the normalised one).
float normalisedFor(juce::AudioProcessorParameter& p, const juce::String& value)
{
    if (!value.containsOnly("0123456789.-+eE"))
        return p.getValueForText(value);
    const double wanted = value.getDoubleValue();
    float low = 0.0f, high = 1.0f;
    for (int i = 0; i < 40; ++i)
    {
        const float mid = 0.5f * (low + high);
        p.setValue(mid);
        (p.getCurrentValueAsText().getDoubleValue() < wanted ? low : high) = mid;
    }
    return high;
}
} // namespace

// Everything a profiler should count: the blocks, and the copy of the input into them (which
// the pass-through baseline also pays).
extern "C" __attribute__((noinline)) void quarn_peer_process(juce::AudioPluginInstance& plugin,
                                                             const juce::AudioBuffer<float>& input,
                                                             juce::AudioBuffer<float>& block,
                                                             juce::MidiBuffer& midi)
{
    const int frames = input.getNumSamples();
    for (int start = 0; start < frames; start += blockSize)
    {
        const int n = std::min(blockSize, frames - start);
        block.setSize(block.getNumChannels(), n, false, false, true);
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.copyFrom(c, 0, input, c % input.getNumChannels(), start, n);
        midi.clear();
        plugin.processBlock(block, midi);
    }
}

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    juce::String lv2Uri, ladspaFile, inputPath;
    juce::StringArray sets;
    int runs = 5;
    bool list = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h")
        {
            std::puts(usage);
            return 0;
        }
        if (arg == "--list")
            list = true;
        else if (arg == "--lv2" && hasValue)
            lv2Uri = argv[++i];
        else if (arg == "--ladspa" && hasValue)
            ladspaFile = argv[++i];
        else if (arg == "--input" && hasValue)
            inputPath = argv[++i];
        else if (arg == "--set" && hasValue)
            sets.add(argv[++i]);
        else if (arg == "--set-normalised" && hasValue)
            sets.add("@" + juce::String(argv[++i]));
        else if (arg == "--runs" && hasValue)
            runs = juce::String(argv[++i]).getIntValue();
        else
            return fail("unexpected argument '" + arg + "' (see --help)");
    }
    if (lv2Uri.isEmpty() == ladspaFile.isEmpty())
        return fail("give exactly one of --lv2 and --ladspa (see --help)");
    if (runs < 1)
        return fail("--runs must be at least 1");

    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> found;
    if (lv2Uri.isNotEmpty())
    {
        auto* lv2 = new juce::LV2PluginFormat();
        formats.addFormat(lv2);
        juce::FileSearchPath paths(juce::SystemStats::getEnvironmentVariable("LV2_PATH", {}));
        paths.addPath(lv2->getDefaultLocationsToSearch());
        lv2->searchPathsForPlugins(paths, true, false);
        lv2->findAllTypesForFile(found, lv2Uri);
    }
    else
    {
        auto* ladspa = new juce::LADSPAPluginFormat();
        formats.addFormat(ladspa);
        ladspa->findAllTypesForFile(found, ladspaFile);
    }
    if (found.isEmpty())
        return fail("no plug-in found for " + (lv2Uri.isNotEmpty() ? lv2Uri : ladspaFile));

    juce::String error;
    auto plugin = formats.createPluginInstance(*found[0], sampleRate, blockSize, error);
    if (plugin == nullptr)
        return fail("cannot load " + found[0]->name + ": " + error);

    if (list)
    {
        for (auto* p : plugin->getParameters())
            std::printf("%s = %s\n", p->getName(200).toRawUTF8(),
                        p->getCurrentValueAsText().toRawUTF8());
        return 0;
    }

    juce::AudioFormatManager audioFormats;
    audioFormats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(audioFormats.createReaderFor(
        juce::File::getCurrentWorkingDirectory().getChildFile(inputPath)));
    if (reader == nullptr)
        return fail("cannot read '" + inputPath + "'");
    if (reader->sampleRate != sampleRate)
        return fail("the input must be at 48000 Hz");
    juce::AudioBuffer<float> input(static_cast<int>(reader->numChannels),
                                   static_cast<int>(reader->lengthInSamples));
    reader->read(&input, 0, input.getNumSamples(), 0, true, true);

    // Stereo where the plug-in takes it; a mono plug-in gets the left channel.
    auto stereo = juce::AudioProcessor::BusesLayout();
    stereo.inputBuses.add(juce::AudioChannelSet::stereo());
    stereo.outputBuses.add(juce::AudioChannelSet::stereo());
    if (plugin->checkBusesLayoutSupported(stereo))
        plugin->setBusesLayout(stereo);
    plugin->enableAllBuses();
    plugin->prepareToPlay(sampleRate, blockSize);

    for (const auto& s : sets)
    {
        const bool normalised = s.startsWith("@");
        const auto name =
            s.substring(normalised ? 1 : 0).upToFirstOccurrenceOf("=", false, false).trim();
        const auto value = s.fromFirstOccurrenceOf("=", false, false).trim();
        auto* p = findParameter(*plugin, name);
        if (p == nullptr || value.isEmpty())
            return fail("no parameter '" + name + "' or no value (see --list)");
        p->setValueNotifyingHost(normalised ? value.getFloatValue() : normalisedFor(*p, value));
        std::fprintf(stderr, "%s = %s\n", name.toRawUTF8(), p->getCurrentValueAsText().toRawUTF8());
    }

    const int channels =
        std::max({plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels(), 1});
    juce::AudioBuffer<float> block(channels, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run)
    {
        const auto begin = std::chrono::steady_clock::now();
        quarn_peer_process(*plugin, input, block, midi);
        const auto end = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(end - begin).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("plugin=%s channels=%d frames=%d median_s=%.6f ns_per_frame=%.3f\n",
                found[0]->name.toRawUTF8(), channels, input.getNumSamples(), median,
                median * 1e9 / input.getNumSamples());
    plugin->releaseResources();
    return 0;
}
