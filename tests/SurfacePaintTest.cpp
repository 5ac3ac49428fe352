/*
 * Table tests for the surfacePaint choices: the status line, the headline and figure caption, the
 * slice and frame captions, the meter readings and the grains page texts. Each case pins one
 * combination of inputs to the exact string or number expected from the function under test.
 */
#include "SurfacePaintChoices.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace
{
using namespace surfacePaint;

TEST (SurfacePaintChoices, StatusLineTakesTheFirstThatApplies)
{
    struct Case
    {
        StatusInputs in;
        const char* expected;
    };
    // Fields follow the declaration order of StatusInputs. The last case sets every flag together
    // with the first one and still reads TEXTURE HELD, so the first field outranks all the others.
    const Case cases[] = {
        { { false, true, 3, false, false, false, false }, "CHORD / 3 NOTES" },
        { { true, true, 3, false, false, false, false }, "TEXTURE HELD" },
        { { false, false, 3, false, false, false, false }, "READY TO QUENRA" },   // MIDI CHORD off
        { { false, true, 0, false, false, false, false }, "READY TO QUENRA" },   // no notes held
        { { false, false, 0, true, false, false, true }, "SPACE FIELD" },
        { { false, false, 0, false, true, true, true }, "ZORURIDAV ACTIVE" },
        { { false, false, 0, false, true, false, false }, "ZORURIDAV READY" },
        { { false, false, 0, false, false, false, true }, "RUIN IS ALIVE" },
        { { true, false, 0, true, true, true, true }, "TEXTURE HELD" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (statusText (c.in), juce::String (c.expected)) << c.expected;
}

TEST (SurfacePaintChoices, HeadlineFollowsTheView)
{
    struct Case
    {
        bool space, chop, dark;
        const char* first;
        const char* second;
        float height;
        bool highlight;
    };
    // Only dark changes the second line's height, from 49 to 62, and only chop puts the second
    // line in the highlight; space with dark still gives 49.
    const Case cases[] = {
        { false, false, false, "RAW IN.", "COLOR OUT.", 49.0f, false },
        { false, false, true, "BREAK THE", "QUENRA.", 62.0f, false },
        { true, false, true, "SUPER", "SOUNDSCAPE", 49.0f, false },
        { false, true, false, "CUT.", "QUENRA.", 49.0f, true },
        { false, true, true, "CUT.", "QUENRA.", 62.0f, true },
    };
    for (const auto& c : cases)
    {
        const auto h = headline (c.space, c.chop, c.dark);
        EXPECT_STREQ (h.first, c.first);
        EXPECT_STREQ (h.second, c.second);
        EXPECT_EQ (h.secondHeight, c.height) << c.first;
        EXPECT_EQ (h.secondInHighlight, c.highlight) << c.first;
    }
    EXPECT_STREQ (figureCaption (true, true), "AMBER QUENRA");
    EXPECT_STREQ (figureCaption (false, true), "FRACTURED MATTER");
    EXPECT_STREQ (figureCaption (false, false), "HARMONIC MATTER");
}

TEST (SurfacePaintChoices, SliceAndFrameTexts)
{
    // A negative slice index shows the RHYTHMIC MATTER caption. Otherwise the index is shown
    // one-based in two digits, so 15 reads 16, and the second argument picks the label, with 99
    // falling back to RAW.
    EXPECT_EQ (sliceText (-1, 3), "RHYTHMIC MATTER");
    EXPECT_EQ (sliceText (2, 2), "SLICE  03  /  TAIL");
    EXPECT_EQ (sliceText (15, 7), "SLICE  16  /  C / TEAR");
    EXPECT_EQ (sliceText (0, 5), "SLICE  01  /  A / PUNCH");
    EXPECT_EQ (sliceText (4, 99), "SLICE  05  /  RAW");

    // Zero frames give an empty string, and a count of one takes the singular.
    EXPECT_EQ (frameCountText (0), "");
    EXPECT_EQ (frameCountText (1), "1 FRAME");
    EXPECT_EQ (frameCountText (3), "3 FRAMES");
}

TEST (SurfacePaintChoices, MetersTreatBadLevelsAsSilence)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float level;
        int lit;
        bool over;
        const char* readout;
    };
    // Zero, negative, NaN and infinite levels all read as the -60.0 floor with no segment lit, and
    // 0.001 lands exactly on that floor. A level of 0.5 is 20 log10 0.5, about -6.02, shown as
    // -6.0. A level of 1.5 gives about 3.52, shown as 3.5, with the over flag set.
    const Case cases[] = {
        { 0.0f, 0, false, "-60.0 dBFS" },
        { -0.5f, 0, false, "-60.0 dBFS" },
        { nan, 0, false, "-60.0 dBFS" },
        { inf, 0, false, "-60.0 dBFS" },
        { 0.001f, 0, false, "-60.0 dBFS" },
        { 0.2f, 19, false, "-14.0 dBFS" },
        { 0.5f, 22, false, "-6.0 dBFS" },
        { 1.0f, 24, false, "0.0 dBFS" },
        { 1.5f, 24, true, "3.5 dBFS" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (litSegments (c.level), c.lit) << c.level;
        EXPECT_EQ (meterOver (c.level), c.over) << c.level;
        EXPECT_EQ (dbfsText (c.level), juce::String (c.readout)) << c.level;
    }
}

TEST (SurfacePaintChoices, GrainsPageTexts)
{
    // The first flag without the second gives the drop hint whatever the count, and the second
    // flag alone gives the live-buffer hint. Both set, or neither set with a count of 3, give no
    // hint.
    EXPECT_EQ (grainsHint (true, false, 0), "DROP YOUR SAMPLE. GROW A NEW WORLD.");
    EXPECT_EQ (grainsHint (true, false, 12), "DROP YOUR SAMPLE. GROW A NEW WORLD.");
    EXPECT_EQ (grainsHint (true, true, 0), "");
    EXPECT_EQ (grainsHint (false, true, 0), "LIVE BUFFER  /  FEED AUDIO TO SCATTER");
    EXPECT_EQ (grainsHint (false, false, 3), "");
    EXPECT_EQ (grainsHintHeight (true), 23.0f);
    EXPECT_EQ (grainsHintHeight (false), 19.0f);
    EXPECT_EQ (particlesText (64), "64 PARTICLES");
    EXPECT_STREQ (grainsSourceLine (false), "Capture a moment. Scan through it. Let the grains drift.");
}
} // namespace
