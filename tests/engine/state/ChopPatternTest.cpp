/*
 * Checks ChopPattern's 16-step pattern word, where each step is a 3-bit code in the low 48 bits.
 * It tests the word against its text form of 16 digits 0 to 7, against the six presets and against
 * the parser's fallback, then checks the fields ChopStepDetail reads out of a per-step detail
 * word.
 */
#include <gtest/gtest.h>
#include "state/ChopPattern.h"

TEST (ChopPattern, PresetRowsPackToTheirTableValues)
{
    const std::uint64_t expected[] = { 81459430856256ull, 115140966004936ull, 79735150445769ull,
                                       90258879387672ull, 92254781003693ull, 104904531765725ull };
    const char* rows[] = { "0013114300131422", "0134310303143123", "1132034211320122",
                           "0304134301431442", "5563564357636742", "5374636257346672" };
    for (int k = 0; k < 6; ++k)
    {
        // Each preset must round-trip: pack gives the table value, toText gives the row's digits,
        // and parseText of those digits gives the value back.
        const auto packed = ChopPattern::pack (ChopPattern::preset (k));
        EXPECT_EQ (packed, expected[k]) << "row " << k;
        EXPECT_EQ (ChopPattern::toText (packed), juce::String (rows[k])) << "row " << k;
        EXPECT_EQ (ChopPattern::parseText (rows[k]), expected[k]) << "row " << k;
        EXPECT_EQ (packed >> 48, 0u);
    }
}

TEST (ChopPattern, PresetIndexIsClamped)
{
    EXPECT_EQ (ChopPattern::preset (-3), ChopPattern::preset (0));
    EXPECT_EQ (ChopPattern::preset (9), ChopPattern::preset (5));
}

TEST (ChopPattern, UnpackInvertsPackAndPackMasksCodes)
{
    ChopPattern::Codes codes {};
    // (i × 5 + 3) % 8 covers every code from 0 to 7 across the steps.
    for (int i = 0; i < 16; ++i)
        codes[(size_t) i] = (i * 5 + 3) % 8;
    EXPECT_EQ (ChopPattern::unpack (ChopPattern::pack (codes)), codes);

    auto wide = codes;
    wide[3] = 8 + codes[3];  // an out-of-range code must not spill into step 4
    EXPECT_EQ (ChopPattern::pack (wide), ChopPattern::pack (codes));
}

TEST (ChopPattern, MalformedTextFallsBackToRowZero)
{
    const std::uint64_t row0 = 81459430856256ull;
    // Wrong lengths (empty, 15, 17), the digits 8 and 9, a letter, a space and '/' just below '0'
    // all give row 0's value.
    for (const char* text : { "", "001311430013142", "00131143001314220", "0013114300131428",
                              "0013114300131429", "001311430013142a", "00131143 0131422", "/013114300131422" })
        EXPECT_EQ (ChopPattern::parseText (text), row0) << "'" << text << "'";
    // All sevens set every one of the 48 bits.
    EXPECT_EQ (ChopPattern::parseText ("7777777777777777"), 0xffffffffffffull);
}

TEST (ChopPattern, DetailWordFields)
{
    // Zero means no detail: full gate and depth, no motion, both flags off and a ghost start of
    // 0.5.
    const ChopStepDetail none (0);
    EXPECT_FLOAT_EQ (none.gate(), 1.0f);
    EXPECT_FLOAT_EQ (none.depth(), 1.0f);
    EXPECT_EQ (none.toneMotion(), 0);
    EXPECT_FALSE (none.split());
    EXPECT_FALSE (none.reverseGhost());
    EXPECT_FLOAT_EQ (none.ghostStart(), 0.5f);

    // Gate is bits 0–6 in percent, capped at 100, and depth is bits 7–13.
    EXPECT_FLOAT_EQ (ChopStepDetail (127).gate(), 1.0f);
    EXPECT_FLOAT_EQ (ChopStepDetail (100).gate(), 1.0f);
    EXPECT_FLOAT_EQ (ChopStepDetail (35).gate(), 0.35f);
    EXPECT_FLOAT_EQ (ChopStepDetail (65 << 7).depth(), 0.65f);

    // Tone motion sits at bits 14–15, split at 16, reverse ghost at 17 and a 2-bit ghost start at
    // 18–19, whose codes 1, 2 and 3 give 0.08, 0.28 and 0.5.
    const ChopStepDetail all ((2 << 14) | (1 << 16) | (1 << 17) | (2 << 18));
    EXPECT_EQ (all.toneMotion(), 2);
    EXPECT_TRUE (all.split());
    EXPECT_TRUE (all.reverseGhost());
    EXPECT_FLOAT_EQ (all.ghostStart(), 0.28f);
    EXPECT_FLOAT_EQ (ChopStepDetail (1 << 18).ghostStart(), 0.08f);
    EXPECT_FLOAT_EQ (ChopStepDetail (3 << 18).ghostStart(), 0.5f);
}
