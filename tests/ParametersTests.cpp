#include "Parameters.h"
#include "PluginProcessor.h"
#include "support/GlobalLocale.h"

#include <gtest/gtest.h>

#include <random>

TEST(Parameters, nineInHostOrderWithNamesRangesAndDefaults)
{
    struct Row
    {
        const char* id;
        const char* name;
        float start, end, interval, skew, defaultValue;
    };
    const Row rows[] = {
        {"shape", "Shape", 0, 5, 1, 1, 0},
        {"rate", "Rate", 0, 7, 1, 1, 2},
        {"volume", "VOLUME", 0, 1, 0.01f, 1, 0.85f},
        {"pan", "PAN", 0, 1, 0.01f, 1, 0},
        {"filter", "FILTER", 0, 1, 0.01f, 1, 0},
        {"cutoff", "Cutoff Hz", 40, 20000, 1, 0.3f, 20000},
        {"mix", "Mix", 0, 1, 0.01f, 1, 1},
        {"host", "Host sync", 0, 1, 1, 1, 1},
        {"tempo", "Manual BPM", 30, 300, 0.01f, 1, 120},
    };

    QuarnProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ(params.size(), 9);
    for (int i = 0; i < 9; ++i)
    {
        const auto& row = rows[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), row.id);
        EXPECT_EQ(p->getName(100), row.name);
        EXPECT_EQ(p->getLabel(), "");
        EXPECT_TRUE(p->isAutomatable());
        EXPECT_FALSE(p->isMetaParameter());
        EXPECT_EQ(p->getVersionHint(), 0);
        const auto& range = p->getNormalisableRange();
        EXPECT_EQ(range.start, row.start) << row.id;
        EXPECT_EQ(range.end, row.end) << row.id;
        EXPECT_FLOAT_EQ(range.interval, row.interval) << row.id;
        EXPECT_FLOAT_EQ(range.skew, row.skew) << row.id;
        EXPECT_FALSE(range.symmetricSkew) << row.id;
        EXPECT_FLOAT_EQ(range.convertFrom0to1(p->getDefaultValue()), row.defaultValue) << row.id;
        EXPECT_FLOAT_EQ(processor.parameters.getRawParameterValue(row.id)->load(),
                        row.defaultValue);
    }
    EXPECT_NE(dynamic_cast<juce::AudioParameterChoice*>(params[0]), nullptr);
    EXPECT_NE(dynamic_cast<juce::AudioParameterChoice*>(params[1]), nullptr);
    EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(params[7]), nullptr);
}

// What a host's own field for a parameter passes on, as people type it: "0,5" once set MIX to
// 0 (the dry signal) and "5 kHz" the cutoff to 40 Hz.
TEST(Parameters, typedTextReadsAsWritten)
{
    struct Case
    {
        const char* id;
        const char* typed;
        float plain;
    };
    const Case cases[] = {
        {"mix", "0,5", 0.5f},          {"volume", "0.37", 0.37f},   {"tempo", "97,5", 97.5f},
        {"tempo", "97.5", 97.5f},      {"tempo", "1k", 30.0f}, // only a frequency takes "k"
        {"cutoff", "5 kHz", 5000.0f},  {"cutoff", "2,5k", 2500.0f}, {"cutoff", "800 Hz", 800.0f},
        {"cutoff", "20000", 20000.0f}, {"cutoff", "-1 kHz", 40.0f}, {"pan", "1,5", 1.0f},
    };
    QuarnProcessor processor;
    for (const auto& c : cases)
    {
        auto* p = processor.parameters.getParameter(c.id);
        EXPECT_FLOAT_EQ(p->convertFrom0to1(p->getValueForText(c.typed)), c.plain)
            << c.id << " typed " << c.typed;
    }
}

// What a host shows of a value reads back as that value, in the locale a host may have set for
// its process (gtkmm 4's take the user's: "20,000" once read back as 20, held at 40 Hz), and
// reads as the framework's own text does in the classic one.
TEST(Parameters, shownTextReadsBackWhateverTheGlobalLocale)
{
    struct Numbers
    {
        char point, group;
    };
    const Numbers locales[] = {{'.', ','}, {',', '.'}, {'.', '\''}};
    QuarnProcessor processor;
    for (const char* id : {"volume", "pan", "filter", "cutoff", "mix", "tempo"})
    {
        auto* p = processor.parameters.getParameter(id);
        const auto& range = processor.parameters.getParameterRange(id);
        // The framework's own text of a value on the same range.
        const juce::AudioParameterFloat plain{{"plain", 1}, "plain", range, 0.0f};
        const juce::AudioProcessorParameter& framework = plain;
        for (const float normalised : {0.0f, 0.37f, 0.5f, 0.8f, 1.0f})
        {
            const float value = p->convertTo0to1(p->convertFrom0to1(normalised));
            const auto shown = p->getText(value, 64);
            EXPECT_EQ(shown, framework.getText(value, 64)) << id;
            EXPECT_EQ(p->getText(p->getValueForText(shown), 64), shown) << id;
            for (const auto& numbers : locales)
            {
                const GlobalLocale host(numbers.point, numbers.group);
                EXPECT_EQ(p->getText(value, 64), shown) << id;
                EXPECT_EQ(p->getText(p->getValueForText(shown), 64), shown)
                    << id << " under '" << numbers.point << "' and '" << numbers.group << "'";
            }
        }
    }
}

TEST(Parameters, normalisedChangesSnapToTheStep)
{
    QuarnProcessor processor;
    struct Case
    {
        const char* id;
        float normalised;
        float expected;
    };
    const Case cases[] = {
        {"volume", 0.123456f, 0.12f}, {"pan", 0.5049f, 0.50f},   {"filter", 0.999f, 1.0f},
        {"mix", 0.3333f, 0.33f},      {"tempo", 0.5f, 165.0f},   {"tempo", 0.123456f, 63.33f},
        {"cutoff", 0.5f, 2020.0f},    {"cutoff", 0.25f, 236.0f},
    };
    for (const auto& c : cases)
    {
        auto* p = processor.parameters.getParameter(c.id);
        p->setValueNotifyingHost(c.normalised);
        EXPECT_NEAR(processor.parameters.getRawParameterValue(c.id)->load(), c.expected, 1e-4)
            << c.id << " at " << c.normalised;
    }
}

TEST(Parameters, choiceTextsAndTables)
{
    QuarnProcessor processor;
    auto* shape = processor.parameters.getParameter("shape");
    auto* rate = processor.parameters.getParameter("rate");
    EXPECT_EQ(shape->getText(shape->convertTo0to1(5.0f), 100), "S&H");
    EXPECT_EQ(rate->getText(rate->convertTo0to1(7.0f), 100), "1/8 T");

    EXPECT_EQ(shapes.joinIntoString(","), "PUMP,SINE,SQUARE,GATE,TRANCE,S&H");
    EXPECT_EQ(rates.joinIntoString(","), "1 bar,1/2,1/4,1/8,1/16,1/32,1/8 D,1/8 T");
    const double expectedBeats[] = {4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 0.75, 0.3333333333333333};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(beats[static_cast<std::size_t>(i)], expectedBeats[i]) << i;
}

// Every format maps a host's values through the framework-free table; it must land where the
// framework's own parameters land, to the bit, or formats would drift apart.
TEST(Parameters, tableMappingMatchesTheFrameworksParameters)
{
    QuarnProcessor processor;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
    for (std::size_t i = 0; i < quarn::numParams; ++i)
    {
        const auto& info = quarn::params[i];
        auto* param = processor.parameters.getParameter(info.id);
        const auto& range = param->getNormalisableRange();
        const float span = info.end - info.start;
        for (int n = 0; n < 20000; ++n)
        {
            const float normalised = unit(rng);
            const float plain = info.start + span * unit(rng);
            ASSERT_EQ(quarn::fromNormalised(info, normalised), param->convertFrom0to1(normalised))
                << info.id << " " << normalised;
            ASSERT_EQ(quarn::toNormalised(info, plain), param->convertTo0to1(plain))
                << info.id << " " << plain;
            ASSERT_EQ(quarn::snapToLegal(info, plain), range.snapToLegalValue(plain))
                << info.id << " " << plain;
        }
        // Exactly half a step between two legal values, where rounding rules part ways (a saved
        // state may hold "2.5" for a choice).
        for (int k = -1; k <= 8; ++k)
        {
            const float plain = info.start + info.step * (static_cast<float>(k) + 0.5f);
            ASSERT_EQ(quarn::snapToLegal(info, plain), range.snapToLegalValue(plain))
                << info.id << " " << plain;
            param->setValueNotifyingHost(param->convertTo0to1(plain));
            ASSERT_EQ(processor.parameters.getRawParameterValue(info.id)->load(),
                      quarn::legalValue(info, plain))
                << info.id << " " << plain;
        }
        // What a host's setting leaves in the raw value the processor reads.
        for (int n = 0; n < 2000; ++n)
        {
            const float plain = info.start + span * unit(rng);
            param->setValueNotifyingHost(param->convertTo0to1(plain));
            ASSERT_EQ(processor.parameters.getRawParameterValue(info.id)->load(),
                      quarn::legalValue(info, plain))
                << info.id << " " << plain;
        }
        EXPECT_EQ(range.convertFrom0to1(param->getDefaultValue()), quarn::defaultValues()[i])
            << info.id;
    }
}

// A host may write any normalised value; a switch or a choice reads back a legal one, so what a
// host saved and what it reads after restoring it cannot disagree.
TEST(Parameters, switchesAndChoicesReadBackLegalValues)
{
    QuarnProcessor processor;
    struct Case
    {
        const char* id;
        float written;
        float readBack;
        float raw;
    };
    const Case cases[] = {
        {"host", 0.67f, 1.0f, 1.0f},  {"host", 0.49f, 0.0f, 0.0f}, {"host", 0.5f, 1.0f, 1.0f},
        {"shape", 0.45f, 0.4f, 2.0f}, {"rate", 0.93f, 1.0f, 7.0f},
    };
    for (const auto& c : cases)
    {
        auto* p = processor.parameters.getParameter(c.id);
        p->setValueNotifyingHost(c.written);
        EXPECT_EQ(p->getValue(), c.readBack) << c.id << " " << c.written;
        EXPECT_EQ(processor.parameters.getRawParameterValue(c.id)->load(), c.raw) << c.id;
    }
}
