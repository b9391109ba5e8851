// A tiny JACK session partner for the live LV2 test: it is the timebase master at a given tempo,
// rolls the transport, feeds a steady level into the plug-in's inputs, records what comes out
// while rolling, and reports the tempo the effect's cycle ran at and where its edges fall on the
// host's beat grid (the plug-in set to SQUARE, a one-beat cycle).
//
//   quarn_jack_probe CLIENT BPM SECONDS [COMMAND]
//     CLIENT   the JACK client name the plug-in's host uses (its ports in_left, in_right,
//              out_left)
//     COMMAND  run by the shell once the recording is complete, while the transport still rolls

#include <jack/jack.h>
#include <jack/transport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Level fed into the effect; its output level then shows the volume modulation directly.
static constexpr float inputLevel = 0.5f;
// JACK's conventional tick resolution.
static constexpr double ticksPerBeat = 1920.0;
// The cycle is measured on block averages of this many samples: plenty for a beat-long cycle.
static constexpr int decimation = 64;
// Edges within this many beats of the grid count as on it: ten times the smoothing's delay, and
// a fiftieth of the cycle, so that a phase running free lands outside but by rare chance.
static constexpr double gridTolerance = 0.02;

double hostBpm = 120.0;
jack_port_t* sourcePort = nullptr;
jack_port_t* captureLeft = nullptr;
std::vector<float> recorded;
std::atomic<std::size_t> recordedCount{0};
std::atomic<bool> sawRolling{false};
// Transport frame of the first recorded sample.
std::atomic<std::int64_t> firstFrame{-1};
std::atomic<float> peakBeforeRolling{0.0f};

int sourceProcess(jack_nframes_t frames, void*)
{
    auto* out = static_cast<float*>(jack_port_get_buffer(sourcePort, frames));
    for (jack_nframes_t i = 0; i < frames; ++i)
        out[i] = inputLevel;
    return 0;
}

void timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int, void*)
{
    const double beats = static_cast<double>(pos->frame) * hostBpm / (60.0 * pos->frame_rate);
    const double wholeBeats = std::floor(beats);
    pos->valid = JackPositionBBT;
    pos->beats_per_bar = 4.0f;
    pos->beat_type = 4.0f;
    pos->ticks_per_beat = ticksPerBeat;
    pos->beats_per_minute = hostBpm;
    pos->bar = static_cast<int32_t>(wholeBeats / 4.0) + 1;
    pos->beat = static_cast<int32_t>(std::fmod(wholeBeats, 4.0)) + 1;
    pos->tick = static_cast<int32_t>((beats - wholeBeats) * ticksPerBeat);
    pos->bar_start_tick = (pos->bar - 1) * 4.0 * ticksPerBeat;
}

int captureProcess(jack_nframes_t frames, void* arg)
{
    auto* client = static_cast<jack_client_t*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(captureLeft, frames));
    if (jack_transport_query(client, nullptr) != JackTransportRolling)
    {
        float peak = peakBeforeRolling.load();
        for (jack_nframes_t i = 0; i < frames; ++i)
            peak = std::max(peak, std::abs(in[i]));
        peakBeforeRolling = peak;
        return 0;
    }
    if (!sawRolling.load())
    {
        jack_position_t position;
        jack_transport_query(client, &position);
        firstFrame = position.frame;
        sawRolling = true;
    }
    std::size_t count = recordedCount.load();
    for (jack_nframes_t i = 0; i < frames && count < recorded.size(); ++i)
        recorded[count++] = in[i];
    recordedCount = count;
    return 0;
}

// The lag (in samples) at which the recording best repeats itself, searched over tempos from
// 40 to 250 BPM for a one-beat cycle.
double cycleLength(const std::vector<float>& signal, double sampleRate)
{
    std::vector<double> blocks;
    for (std::size_t i = 0; i + decimation <= signal.size(); i += decimation)
    {
        double sum = 0.0;
        for (int k = 0; k < decimation; ++k)
            sum += signal[i + static_cast<std::size_t>(k)];
        blocks.push_back(sum / decimation);
    }
    const auto shortest = static_cast<std::size_t>(60.0 * sampleRate / 250.0 / decimation);
    const auto longest = static_cast<std::size_t>(60.0 * sampleRate / 40.0 / decimation);
    std::vector<double> scores(longest + 1, INFINITY);
    double bestScore = INFINITY;
    for (std::size_t lag = shortest; lag <= longest && lag < blocks.size() / 2; ++lag)
    {
        double score = 0.0;
        for (std::size_t i = 0; i + lag < blocks.size(); ++i)
            score += std::abs(blocks[i] - blocks[i + lag]);
        scores[lag] = score / static_cast<double>(blocks.size() - lag);
        bestScore = std::min(bestScore, scores[lag]);
    }
    // Whole multiples of the cycle repeat as well; take the first lag that repeats about as well
    // as the best, then the bottom of its dip.
    std::size_t lag = shortest;
    while (lag < longest && scores[lag] > bestScore * 1.2 + 1e-6)
        ++lag;
    while (lag < longest && scores[lag + 1] < scores[lag])
        ++lag;
    return static_cast<double>(lag * decimation);
}

// One time limit for the whole session rather than one per step: on a busy machine any step may
// be slow, and whichever runs out of time says so (the test gives the probe a little more).
constexpr double timeLimit = 35.0;
const auto started = std::chrono::steady_clock::now();

double elapsed()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

bool waitFor(const std::function<bool()>& condition)
{
    while (!condition())
    {
        if (elapsed() > timeLimit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
// How far (in beats) the square's edges, where the level crosses the middle of its swing, fall
// from the beat and the half beat, at the worst; past a settling time.
double edgeOffset(const std::vector<float>& signal, std::size_t from, double middle,
                  double sampleRate, int& edges)
{
    double worst = 0.0;
    edges = 0;
    for (std::size_t i = from + 1; i < signal.size(); ++i)
    {
        const double a = signal[i - 1] - middle, b = signal[i] - middle;
        if ((a < 0.0) == (b < 0.0))
            continue;
        const double at = static_cast<double>(i - 1) + a / (a - b);
        const double beats =
            (static_cast<double>(firstFrame.load()) + at) * hostBpm / (60.0 * sampleRate);
        const double half = 2.0 * beats;
        worst = std::max(worst, std::abs(half - std::round(half)) / 2.0);
        ++edges;
    }
    return worst;
}

// Whether the recording shows the effect modulating its input at the host's tempo, on its grid.
bool judge(double sampleRate)
{
    // The first half second lets the effect's smoothing settle.
    const std::vector<float> settled(recorded.begin() + static_cast<long>(sampleRate / 2),
                                     recorded.end());
    float low = INFINITY;
    float high = -INFINITY;
    for (float v : settled)
        low = std::min(low, v), high = std::max(high, v);
    const double bpm = 60.0 * sampleRate / cycleLength(settled, sampleRate);
    std::printf("output level %.3f to %.3f; the cycle ran at %.2f BPM (host %.2f BPM)\n", low, high,
                bpm, hostBpm);
    const bool modulated = high - low > 0.1f;
    const bool followed = std::abs(bpm - hostBpm) < 0.01 * hostBpm;
    int edges = 0;
    const double offset = edgeOffset(recorded, static_cast<std::size_t>(sampleRate / 2),
                                     0.5 * (low + high), sampleRate, edges);
    // The 2 ms smoothing delays the middle of an edge by about 1.4 ms: 0.002 beats at 90 BPM.
    const bool onGrid = edges >= 4 && offset < gridTolerance;
    std::printf("%s: the effect modulates its input\n%s: the cycle follows the host's tempo\n"
                "%s: its %d edges fall on the beat grid (at worst %.4f beats off)\n",
                modulated ? "ok" : "FAIL", followed ? "ok" : "FAIL", onGrid ? "ok" : "FAIL", edges,
                offset);
    std::fflush(stdout);
    return modulated && followed && onGrid;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
    {
        std::fprintf(stderr, "usage: quarn_jack_probe CLIENT BPM SECONDS [COMMAND]\n");
        return 2;
    }
    const std::string target = argv[1];
    hostBpm = std::atof(argv[2]);
    const double seconds = std::atof(argv[3]);

    jack_client_t* source = jack_client_open("quarn_source", JackNoStartServer, nullptr);
    jack_client_t* capture = jack_client_open("quarn_capture", JackNoStartServer, nullptr);
    if (source == nullptr || capture == nullptr)
    {
        std::fprintf(stderr, "probe: no JACK server\n");
        return 1;
    }
    const double sampleRate = jack_get_sample_rate(capture);
    recorded.assign(static_cast<std::size_t>(seconds * sampleRate), 0.0f);

    sourcePort = jack_port_register(source, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    captureLeft = jack_port_register(capture, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(source, sourceProcess, nullptr);
    jack_set_process_callback(capture, captureProcess, capture);
    if (jack_set_timebase_callback(source, 0, timebase, nullptr) != 0 ||
        jack_activate(source) != 0 || jack_activate(capture) != 0)
    {
        std::fprintf(stderr, "probe: cannot become timebase master\n");
        return 1;
    }

    // jalv shows its ports a moment before it activates its client, and JACK refuses to connect
    // an inactive client's ports: keep trying until the host is up, however slowly it starts.
    const auto port = [&](const char* name) { return target + ":" + name; };
    const std::string sourceName = jack_port_name(sourcePort);
    const std::string captureName = jack_port_name(captureLeft);
    struct Link
    {
        jack_client_t* client;
        std::string from, to;
        bool made = false;
    };
    Link links[] = {{source, sourceName, port("in_left")},
                    {source, sourceName, port("in_right")},
                    {capture, port("out_left"), captureName}};
    const auto connectAll = [&]
    {
        bool all = true;
        for (auto& link : links)
        {
            link.made =
                link.made || jack_connect(link.client, link.from.c_str(), link.to.c_str()) == 0;
            all = all && link.made;
        }
        return all;
    };
    if (!waitFor(connectAll))
    {
        std::fprintf(stderr, "probe: cannot connect to the plug-in (%.1f s)\n", elapsed());
        return 1;
    }
    // Roll only once the plug-in is heard, so that the recording starts with it running.
    if (!waitFor([] { return peakBeforeRolling.load() > inputLevel / 10.0f; }))
    {
        std::fprintf(stderr, "probe: the plug-in's output stays silent (%.1f s)\n", elapsed());
        return 1;
    }

    jack_transport_locate(source, 0);
    jack_transport_start(source);
    const bool full = waitFor([] { return recordedCount.load() >= recorded.size(); });
    if (full && argc == 5 && std::system(argv[4]) != 0)
        std::fprintf(stderr, "probe: the command while rolling failed\n");
    jack_transport_stop(source);
    // Judged before the clients close, so that a close held up by a busy server still shows it.
    const bool passed = full && judge(sampleRate);
    if (!full)
        std::fprintf(stderr, "probe: recorded %zu of %zu samples (rolling seen: %d; %.1f s)\n",
                     recordedCount.load(), recorded.size(), sawRolling.load() ? 1 : 0, elapsed());
    jack_client_close(capture);
    jack_client_close(source);
    return passed ? 0 : 1;
}
