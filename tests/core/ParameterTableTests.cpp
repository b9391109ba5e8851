/*
 * Pins down the parameter table and the presets that rest on it: row order, ids, ranges, snapping
 * of plain values and the mapping from normalised positions. legalValue is the common measure:
 * sample values establish how it clamps and snaps, and the presets must then pass through it
 * unchanged. Rows, default values and preset values share one index order, so an index into one
 * must fit the others.
 */
#include "core/ParameterTable.h"
#include "core/Presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

using namespace quarn;

TEST(ParameterTable, idsInHostOrderFindTheirRows)
{
    const char* ids[] = {"shape",  "rate", "volume", "pan",  "filter",
                         "cutoff", "mix",  "host",   "tempo"};
    for (std::size_t i = 0; i < numParams; ++i)
    {
        EXPECT_STREQ(params[i].id, ids[i]);
        EXPECT_EQ(findParam(ids[i]), i);
        EXPECT_TRUE(params[i].start < params[i].end) << ids[i];
        EXPECT_NEAR(defaultValues()[i], params[i].defaultValue, 1e-6f) << ids[i];
    }
    // numParams, one past the last row, means not found. Matching is case-sensitive, and null is
    // an accepted argument.
    EXPECT_EQ(findParam("Shape"), numParams);
    EXPECT_EQ(findParam(""), numParams);
    EXPECT_EQ(findParam(nullptr), numParams);
    // A choice's range spans exactly its names.
    EXPECT_EQ(params[shapeParam].numChoices, 6);
    EXPECT_EQ(params[shapeParam].end, 5.0f);
    EXPECT_EQ(params[rateParam].end, 7.0f);
    // The rate's value also indexes cycleBeats, so names and lengths must stay in the same order:
    // a triplet eighth is two thirds of 0.5 beats, hence 1/3.
    EXPECT_STREQ(params[rateParam].choices[7], "1/8 T");
    EXPECT_EQ(cycleBeats[7], 1.0 / 3.0);
}

TEST(ParameterTable, hostSettingsSnapToTheStepInsideTheRange)
{
    struct Case
    {
        ParamIndex param;
        float plain;
        float expected;
    };
    // Values outside the range end on the nearer limit (rate 9 gives 7, its last choice); those
    // inside go to the nearest step, so shape 2.6 becomes 3.
    const Case cases[] = {
        {volumeParam, 0.123456f, 0.12f}, {panParam, 0.505f, 0.51f},  {filterParam, 0.999f, 1.0f},
        {mixParam, -3.0f, 0.0f},         {mixParam, 7.0f, 1.0f},     {tempoParam, 63.333f, 63.33f},
        {cutoffParam, 2020.4f, 2020.0f}, {cutoffParam, 1.0f, 40.0f}, {shapeParam, 2.6f, 3.0f},
        {rateParam, 9.0f, 7.0f},         {hostParam, 0.4f, 0.0f},    {hostParam, 0.67f, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(legalValue(params[c.param], c.plain), c.expected, 1e-5f)
            << params[c.param].id << " " << c.plain;
}

TEST(ParameterTable, normalisedPositionsFollowTheSkew)
{
    const auto& cutoff = params[cutoffParam];
    // p^(1/0.3) of the span above 40 Hz, then whole hertz.
    EXPECT_EQ(fromNormalised(cutoff, 0.5f), 2020.0f);
    // 0.25^(1/0.3) is about 0.009843; times 19 960 that is 196.47, and adding 40 gives 236.47,
    // which snaps to 236.
    EXPECT_EQ(fromNormalised(cutoff, 0.25f), 236.0f);
    EXPECT_EQ(fromNormalised(cutoff, 0.0f), 40.0f);
    EXPECT_EQ(fromNormalised(cutoff, 1.0f), 20000.0f);
    EXPECT_EQ(fromNormalised(params[tempoParam], 0.5f), 165.0f);
    for (const auto& info : params)
        for (float p = 0.0f; p <= 1.0f; p += 1.0f / 64.0f)
        {
            // The round trip starts from the snapped value, because p itself may lie between two
            // steps and could not be recovered exactly.
            const float plain = fromNormalised(info, p);
            ASSERT_EQ(fromNormalised(info, toNormalised(info, plain)), plain)
                << info.id << " " << p;
        }
}

TEST(Presets, holdLegalValuesUnderDistinctNames)
{
    std::set<std::string> names, slugs;
    for (const auto& preset : presets)
    {
        EXPECT_TRUE(names.insert(preset.name).second) << preset.name;
        EXPECT_TRUE(slugs.insert(preset.slug).second) << preset.slug;
        for (const char* c = preset.slug; *c != '\0'; ++c)
            EXPECT_TRUE((*c >= 'a' && *c <= 'z') || *c == '-') << preset.slug;
        // On a step of its parameter, inside its range.
        for (std::size_t i = 0; i < numParams; ++i)
            EXPECT_NEAR(legalValue(params[i], preset.values[i]), preset.values[i], 1e-6f)
                << preset.name << " " << params[i].id;
    }
    // The first preset must equal the defaults exactly, with no tolerance.
    for (std::size_t i = 0; i < numParams; ++i)
        EXPECT_EQ(legalValue(params[i], presets[0].values[i]), defaultValues()[i]) << params[i].id;
}
