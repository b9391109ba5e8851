/*
 * Checks the plugin processor largely by running the same noise through it and through a bare
 * engine whose settings the test writes by hand, then comparing the samples. That shows how
 * parameters, host transport and channel layout turn into engine settings without restating what
 * the engine itself computes. Both sides keep phase and smoothing from block to block, so they
 * agree only if they are prepared alike and then given the same blocks in the same order. The
 * remaining tests read the displayed phase, tempo and lock flag, the fixed answers a host asks
 * for, and the step size when bypass is switched.
 */
#include "Parameters.h"
#include "PluginProcessor.h"
#include "support/AudioBuffers.h"
#include "support/FakePlayHead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Shared by the processors and the reference engine; a different rate on either side would make
// their phases drift apart.
constexpr double sampleRate = 48000.0;

// Takes the value in the parameter's own units, such as 5000 for the cutoff, and normalises it
// because setValueNotifyingHost expects 0 to 1. The value passes through the parameter's range on
// the way, so it cannot produce the out-of-range values that some tests store directly.
void setParam(QuarnProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

void process(QuarnProcessor& p, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer midi;
    p.processBlock(b, midi);
}

// Runs the engine directly, as the processor should.
void processReference(quarn::Engine& e, juce::AudioBuffer<float>& b, const quarn::Settings& s)
{
    float* l = b.getWritePointer(0);
    // With one channel the engine gets the same pointer as left and right, so both sides of a mono
    // comparison depend on this convention.
    float* r = b.getNumChannels() > 1 ? b.getWritePointer(1) : l;
    e.process(l, r, b.getNumSamples(), s);
}

// A fresh engine starts with the same state as a processor that has just been prepared. Make one
// for each processor under test, since reuse would carry over an old phase.
quarn::Engine preparedEngine()
{
    quarn::Engine e;
    e.prepare(sampleRate);
    return e;
}

// The same noise through the processor and through the engine given the settings it should get.
testing::AssertionResult processesLikeTheEngine(QuarnProcessor& p, quarn::Engine& ref,
                                                const quarn::Settings& s, int channels, int samples,
                                                unsigned seed)
{
    // The copy below must be made before process overwrites the noise in place. Each call moves
    // both the processor and ref on by the same number of samples, so later calls on the pair stay
    // comparable; a block given to only one of them would break that.
    auto actual = noiseBuffer(channels, samples, seed);
    auto expected = actual;
    process(p, actual);
    processReference(ref, expected, s);
    if (sameSamples(actual, expected))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the processor's samples differ from the engine's";
}
} // namespace

TEST(Processor, identityAndFixedAnswers)
{
    QuarnProcessor p;
    EXPECT_EQ(p.getName(), "Tessoly QUARN");
    EXPECT_EQ(p.getTailLengthSeconds(), 0.1);
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_TRUE(p.hasEditor());
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "Pump");
    // An index past the single program still answers with the same name.
    EXPECT_EQ(p.getProgramName(3), "Pump");
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ(p.getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE(p.supportsDoublePrecisionProcessing());
}

TEST(Processor, acceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    // One input bus and one output bus per row. Equal channel counts are not enough: two discrete
    // channels are refused although stereo is accepted, and so is a matching pair of disabled
    // buses.
    struct Case
    {
        Set in, out;
        bool accepted;
        const char* what;
    };
    const Case cases[] = {
        {Set::stereo(), Set::stereo(), true, "stereo/stereo"},
        {Set::mono(), Set::mono(), true, "mono/mono"},
        {Set::mono(), Set::stereo(), false, "mono/stereo"},
        {Set::stereo(), Set::mono(), false, "stereo/mono"},
        {Set::create5point1(), Set::create5point1(), false, "5.1/5.1"},
        {Set::discreteChannels(2), Set::discreteChannels(2), false, "two discrete"},
        {Set::disabled(), Set::stereo(), false, "no input"},
        {Set::disabled(), Set::disabled(), false, "nothing"},
    };
    QuarnProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.accepted) << c.what;
    }
}

// An editor may read these values before audio has run, so they need sensible starting values
// without prepareToPlay.
TEST(Processor, snapshotBeforeAnyBlock)
{
    QuarnProcessor p;
    EXPECT_EQ(p.displayPhase.load(), 0.0f);
    EXPECT_EQ(p.displayBpm.load(), 120.0f);
    EXPECT_FALSE(p.hostLocked.load());
}

TEST(Processor, runsTheEngineWithSettingsFromTheParameters)
{
    QuarnProcessor p;
    p.prepareToPlay(sampleRate, 512);
    setParam(p, "shape", 1);
    setParam(p, "rate", 6);
    setParam(p, "volume", 0.4f);
    setParam(p, "pan", 0.7f);
    setParam(p, "filter", 0.3f);
    setParam(p, "cutoff", 5000);
    setParam(p, "mix", 0.8f);
    setParam(p, "host", 0);
    setParam(p, "tempo", 97.5f);

    auto ref = preparedEngine();
    quarn::Settings s;
    s.shape = 1;
    // The cycle for rate 6, written as a number instead of being read from the beats table, so
    // this test also pins that entry.
    s.cycleBeats = 0.75;
    // Snapping to the 0.01 step may move a value by an ulp; the engine gets the snapped value.
    const auto raw = [&p](const char* id) { return p.parameters.getRawParameterValue(id)->load(); };
    s.volume = raw("volume");
    s.pan = raw("pan");
    s.filter = raw("filter");
    s.cutoff = raw("cutoff");
    s.mix = raw("mix");
    s.bpm = raw("tempo");
    EXPECT_NEAR(s.volume, 0.4, 1e-6);
    EXPECT_NEAR(s.pan, 0.7, 1e-6);
    EXPECT_NEAR(s.filter, 0.3, 1e-6);
    EXPECT_EQ(s.cutoff, 5000.0f);
    EXPECT_NEAR(s.mix, 0.8, 1e-6);
    EXPECT_NEAR(s.bpm, 97.5, 1e-4);

    // Five blocks in a row, with a new seed each time, show that phase and smoothing carry across
    // block boundaries. The published phase is the one at the end of the block, narrowed to float
    // in the same way on both sides.
    for (int block = 0; block < 5; ++block)
    {
        ASSERT_TRUE(processesLikeTheEngine(p, ref, s, 2, 300, static_cast<unsigned>(block)))
            << block;
        EXPECT_EQ(p.displayPhase.load(), static_cast<float>(ref.getPhase()));
        EXPECT_EQ(p.displayBpm.load(), static_cast<float>(s.bpm));
    }
}

TEST(Processor, outOfRangeRawChoicesAreClamped)
{
    QuarnProcessor p;
    p.prepareToPlay(sampleRate, 512);
    setParam(p, "host", 0);
    // Writing to the raw atomic skips the parameter's own limits. The indices must end at the last
    // entry: shape 7 acts as 5 and rate 9 acts as 7.
    p.parameters.getRawParameterValue("shape")->store(7.0f);
    p.parameters.getRawParameterValue("rate")->store(9.0f);

    auto ref = preparedEngine();
    quarn::Settings s;
    s.shape = 5;
    s.cycleBeats = beats[7];

    // 5000 samples is far more than the 512 announced to prepareToPlay, so this also covers a
    // block longer than promised.
    EXPECT_TRUE(processesLikeTheEngine(p, ref, s, 2, 5000, 1));
    EXPECT_EQ(p.displayPhase.load(), static_cast<float>(ref.getPhase()));
}

TEST(Processor, rawValuesOutsideTheirRangesAreHeldInside)
{
    QuarnProcessor p;
    p.prepareToPlay(sampleRate, 512);
    setParam(p, "host", 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row
    {
        const char* id;
        float raw;
    };
    // Raw values no parameter can take; the settings below are what they must act as.
    const Row rows[] = {{"volume", 5.0f}, {"pan", nan}, {"filter", -3.0f},
                        {"cutoff", 1e9f}, {"mix", inf}, {"tempo", nan}};
    for (const auto& row : rows)
        p.parameters.getRawParameterValue(row.id)->store(row.raw);

    auto ref = preparedEngine();
    // Values beyond an end stop at that end, so 5 becomes 1 for the volume and 1e9 becomes 20000
    // for the cutoff. NaN, which compares false with everything, must land on the lower end: 0 for
    // the pan and 30 for the tempo.
    quarn::Settings s;
    s.cycleBeats = beats[2];
    s.volume = 1.0f;
    s.pan = 0.0f;
    s.filter = 0.0f;
    s.cutoff = 20000.0f;
    s.mix = 1.0f;
    s.bpm = 30.0;

    EXPECT_TRUE(processesLikeTheEngine(p, ref, s, 2, 5000, 3));
    EXPECT_EQ(p.displayBpm.load(), 30.0f);
}

TEST(Processor, monoBusRunsTheMonoPath)
{
    QuarnProcessor p;
    // The layout is set before prepareToPlay, so the processor is prepared for one channel.
    ASSERT_TRUE(
        p.setBusesLayout({{juce::AudioChannelSet::mono()}, {juce::AudioChannelSet::mono()}}));
    p.prepareToPlay(sampleRate, 512);
    setParam(p, "pan", 1.0f);
    setParam(p, "filter", 0.5f);

    auto ref = preparedEngine();
    quarn::Settings s;
    s.pan = 1.0f;
    s.filter = 0.5f;

    EXPECT_TRUE(processesLikeTheEngine(p, ref, s, 1, 2048, 3));
}

TEST(Processor, zeroChannelsDoNothing)
{
    QuarnProcessor p;
    p.prepareToPlay(sampleRate, 512);
    // Moves the phase off its starting value, so that an unchanged phase afterwards means
    // something.
    auto first = noiseBuffer(2, 100, 4);
    process(p, first);
    const float phase = p.displayPhase.load();

    FakePlayHead head;
    head.set(140.0, true, 10.5);
    p.setPlayHead(&head);
    juce::AudioBuffer<float> none(0, 64);
    process(p, none);
    EXPECT_EQ(p.displayPhase.load(), phase);
    EXPECT_EQ(p.displayBpm.load(), 120.0f);
    EXPECT_FALSE(p.hostLocked.load());
    // The play head is not even asked, so a block without channels must return before any host
    // sync; otherwise 140 BPM and the lock would show above.
    EXPECT_EQ(head.queries, 0);
}

TEST(Processor, zeroSamplesStillFollowTheHostAndPublish)
{
    QuarnProcessor p;
    p.prepareToPlay(sampleRate, 512);
    setParam(p, "rate", 0);
    FakePlayHead head;
    head.set(140.0, true, 10.5);
    p.setPlayHead(&head);
    juce::AudioBuffer<float> empty(2, 0);
    process(p, empty);
    // At rate 0 a cycle is four beats, so ppq 10.5 is 2.625 cycles and the phase is 0.625. With no
    // samples to advance it, the phase is published exactly as set.
    EXPECT_EQ(p.displayPhase.load(), 0.625f);
    EXPECT_EQ(p.displayBpm.load(), 140.0f);
    EXPECT_TRUE(p.hostLocked.load());
}

// The snapshot follows the host from block to block, back and forth.
TEST(Processor, snapshotFollowsEveryChange)
{
    QuarnProcessor p;
    p.prepareToPlay(sampleRate, 512);
    FakePlayHead head;
    p.setPlayHead(&head);
    struct Step
    {
        juce::Optional<double> bpm;
        bool playing;
        float shownBpm;
        bool locked;
    };
    const Step steps[] = {{140.0, true, 140.0f, true}, {140.0, true, 140.0f, true},
                          {90.0, false, 90.0f, false}, {{}, false, 120.0f, false},
                          {{}, true, 120.0f, true},    {140.0, false, 140.0f, false}};
    // Outside the range of a phase, so the first comparison below cannot fail by chance.
    float lastPhase = -1.0f;
    double ppq = 1.25;
    for (const auto& step : steps)
    {
        head.set(step.bpm, step.playing, ppq += 0.5);
        auto b = noiseBuffer(2, 100, 8);
        process(p, b);
        EXPECT_EQ(p.displayBpm.load(), step.shownBpm);
        EXPECT_EQ(p.hostLocked.load(), step.locked);
        EXPECT_NE(p.displayPhase.load(), lastPhase);
        lastPhase = p.displayPhase.load();
    }
}

namespace
{
// One host situation and what must come of it. An empty bpm or ppq means the host does not report
// that value.
struct SyncCase
{
    const char* what;
    bool hostOn;
    bool hasPlayHead;
    bool hasPosition;
    juce::Optional<double> bpm;
    bool playing;
    juce::Optional<double> ppq;
    int rate;
    // Expected:
    int queries;
    double runsAtBpm; // what the engine gets as bpm
    float shownBpm;   // displayBpm
    // Follows from playing with a finite ppq; a missing tempo does not prevent it.
    bool locked;
    juce::Optional<double> setPhase; // phase the block starts from, if the host sets it
};
} // namespace

TEST(Processor, followsTheHostOnlyAsFarAsItReports)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const juce::Optional<double> none;
    // A phase is the fraction of ppq divided by the cycle length, wrapped upwards for negatives:
    // -0.25 with a one-beat cycle gives 0.75. An unusable tempo falls back to 120. In the last row
    // the division overflows to infinity, so the phase runs on from where it was although the lock
    // is still shown.
    const SyncCase cases[] = {
        {"host off: not asked", false, true, true, 140.0, true, 10.5, 0, 0, 120, 120, false, none},
        {"no play head", true, false, false, none, false, none, 2, 0, 120, 120, false, none},
        {"no position", true, true, false, none, false, none, 2, 1, 120, 120, false, none},
        {"1 bar at ppq 10.5", true, true, true, 120.0, true, 10.5, 0, 1, 120, 120, true, 0.625},
        {"1/4 at ppq -0.25", true, true, true, 120.0, true, -0.25, 2, 1, 120, 120, true, 0.75},
        {"stopped at 90 BPM", true, true, true, 90.0, false, 3.3, 2, 1, 90, 90, false, none},
        {"tempo zero", true, true, true, 0.0, false, none, 2, 1, 120, 120, false, none},
        {"tempo negative", true, true, true, -10.0, false, none, 2, 1, 120, 120, false, none},
        {"tempo NaN", true, true, true, nan, false, none, 2, 1, 120, 120, false, none},
        {"tempo infinite", true, true, true, inf, false, none, 2, 1, 120, 120, false, none},
        {"400 BPM shown, clamped", true, true, true, 400.0, false, none, 2, 1, 400, 400, false,
         none},
        {"playing without ppq", true, true, true, 128.0, true, none, 2, 1, 128, 128, false, none},
        {"ppq NaN", true, true, true, 128.0, true, nan, 2, 1, 128, 128, false, none},
        {"no tempo, playing", true, true, true, none, true, 2.5, 3, 1, 120, 120, true, 0.0},
        {"cycles overflow", true, true, true, 120.0, true, 1e308, 5, 1, 120, 120, true, none},
    };

    for (const auto& c : cases)
    {
        QuarnProcessor p;
        p.prepareToPlay(sampleRate, 512);
        setParam(p, "rate", static_cast<float>(c.rate));
        // The warm-up runs with the host setting off, so the reference can follow it on its
        // default settings.
        setParam(p, "host", 0);
        auto ref = preparedEngine();
        quarn::Settings s;
        s.cycleBeats = beats[static_cast<std::size_t>(c.rate)];

        // Move the phase away from zero first, running free.
        auto warm = noiseBuffer(2, 777, 5);
        auto warmRef = warm;
        process(p, warm);
        processReference(ref, warmRef, s);

        setParam(p, "host", c.hostOn ? 1.0f : 0.0f);
        FakePlayHead head;
        // Without this call the fake reports no position at all, which differs from having no play
        // head: it is still queried once.
        if (c.hasPosition)
            head.set(c.bpm, c.playing, c.ppq);
        p.setPlayHead(c.hasPlayHead ? &head : nullptr);

        s.bpm = c.runsAtBpm;
        // When the host sets no phase, the reference simply continues from the warm-up, so a
        // processor that reset its phase would differ in its samples.
        if (c.setPhase.hasValue())
            ref.setPhase(*c.setPhase);
        EXPECT_TRUE(processesLikeTheEngine(p, ref, s, 2, 480, 6)) << c.what;
        EXPECT_EQ(head.queries, c.queries) << c.what;
        EXPECT_EQ(p.displayPhase.load(), static_cast<float>(ref.getPhase())) << c.what;
        EXPECT_EQ(p.displayBpm.load(), c.shownBpm) << c.what;
        EXPECT_EQ(p.hostLocked.load(), c.locked) << c.what;
    }
}

// A VST3 host's bypass switch (the wrapper's own parameter) calls processBlockBypassed. Cutting
// from the moved sound to the dry one at once steps by the depth of the dip; it must glide like
// MIX does, leave the input untouched once there, and glide back.
TEST(Processor, hostBypassGlidesOutAndBackWithoutAStep)
{
    QuarnProcessor p;
    p.prepareToPlay(sampleRate, 512);
    setParam(p, ParamIds::shape, 1.0f); // SINE: the level is well below the input at the switch
    setParam(p, ParamIds::volume, 1.0f);
    setParam(p, ParamIds::host, 0.0f);
    static constexpr float input = 0.5f;
    // A 2 ms glide over the full 0.5 level moves at most 0.5 / 96 a sample at 48 kHz; the sine
    // itself moves far less. Twice that is still ten times under the step of a cut.
    static constexpr float largestStep = 2.0f * input / 96.0f;

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block(2, 512);
    float previous = 0.0f;
    float worstStep = 0.0f;
    // Refills the block each time because processing overwrites it. previous outlives the call, so
    // the jump between the last sample of one block and the first of the next is measured too,
    // which is exactly where the bypass switch falls.
    auto run = [&](bool bypassed)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(block.getWritePointer(c), input, 512);
        bypassed ? p.processBlockBypassed(block, midi) : p.processBlock(block, midi);
        for (int i = 0; i < 512; ++i)
        {
            worstStep = std::max(worstStep, std::abs(block.getSample(0, i) - previous));
            previous = block.getSample(0, i);
        }
    };
    for (int i = 0; i < 10; ++i)
        run(false);
    previous = block.getSample(0, 511);
    // Drops what the first blocks recorded, including the jump from the initial 0 to the first
    // sample, so only the switch is judged.
    worstStep = 0.0f;
    ASSERT_LT(previous, 0.3f) << "the switch must come in a dip to show a step";

    // The one-pole glide reaches zero, flushed, well within half a second.
    for (int i = 0; i < 50; ++i)
        run(true);
    EXPECT_LT(worstStep, largestStep) << "into bypass";
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(block.getSample(c, i), input) << "bypassed, the input passes as it is";

    worstStep = 0.0f;
    run(false);
    EXPECT_LT(worstStep, largestStep) << "out of bypass";
}
