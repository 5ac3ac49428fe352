/*
 * Tests how surface figure parameters are derived from the figure inputs, that the tabled curves
 * match the plain point formula, and the helper rules for grain voice block widths, source
 * durations and scan marker choice. It also renders whole frames through a SurfacePainter with
 * paintProbe and checks single pixels against palette colours within a tolerance. WaveFixture
 * starts from a quiet frame and points it at its own sample and grain display snapshots, so each
 * test changes only the fields it probes. The last test checks the ring of chop step dots in the
 * chop view.
 */
#include "support/SurfacePaintProbe.h"

#include <limits>

namespace
{
using namespace surfacePaint;
using paintProbe::at;
using paintProbe::near;

// Each row gives the expected lobe count, fraction, base radius, swing, squash and shake. Across
// the colour rows, base and swing fit 68 + 32 × colour and 10 + 18 × colour, so half colour gives
// 84 and 19. Space gives six lobes and a squash of 0.89. Shake appears only when morph and
// fracture are both set: 16 at full, 4 at half each.
TEST (SurfaceFigure, ParametersFollowColourSpaceAndMorph)
{
    struct Case
    {
        const char* name;
        FigureInputs in;
        int n;
        float frac, base, swing, squash, shake;
    };
    // Fills only colour, space, morph and fracture, so every other input keeps its default.
    auto inputs = [] (float c, float s, float m, float fracture)
    {
        FigureInputs in;
        in.colour = c;
        in.space = s;
        in.morph = m;
        in.fracture = fracture;
        return in;
    };
    const Case cases[] = {
        { "no colour", inputs (0.0f, 0.0f, 0.0f, 0.0f), 3, 0.0f, 68.0f, 10.0f, 1.0f, 0.0f },
        { "full colour", inputs (1.0f, 0.0f, 0.0f, 0.0f), 8, 0.0f, 100.0f, 28.0f, 1.0f, 0.0f },
        { "half colour", inputs (0.5f, 0.0f, 0.0f, 0.0f), 5, 0.5f, 84.0f, 19.0f, 1.0f, 0.0f },
        { "space, no colour", inputs (0.0f, 1.0f, 0.0f, 0.0f), 6, 0.0f, 68.0f, 10.0f, 0.89f, 0.0f },
        { "space, full colour", inputs (1.0f, 1.0f, 1.0f, 1.0f), 6, 0.0f, 100.0f, 28.0f, 0.89f, 0.0f },
        { "fracture on the light side", inputs (0.5f, 0.0f, 0.0f, 1.0f), 5, 0.5f, 84.0f, 19.0f, 1.0f, 0.0f },
        { "fracture in Ruin", inputs (0.5f, 0.0f, 1.0f, 1.0f), 5, 0.5f, 84.0f, 19.0f, 1.0f, 16.0f },
        { "half fracture, half morph", inputs (0.0f, 0.0f, 0.5f, 0.5f), 3, 0.0f, 68.0f, 10.0f, 1.0f, 4.0f },
    };
    for (const auto& c : cases)
    {
        const auto f = figureParameters (c.in);
        EXPECT_EQ (f.n, c.n) << c.name;
        EXPECT_NEAR (f.frac, c.frac, 1.0e-5f) << c.name;
        EXPECT_NEAR (f.baseRadius, c.base, 1.0e-4f) << c.name;
        EXPECT_NEAR (f.swing, c.swing, 1.0e-4f) << c.name;
        EXPECT_NEAR (f.squash, c.squash, 1.0e-5f) << c.name;
        EXPECT_NEAR (f.shake, c.shake, 1.0e-4f) << c.name;
    }
}

TEST (SurfaceFigure, ChopKickAndEnvelopeAndBadInputs)
{
    FigureInputs in;
    in.envelope = 1.0f;
    in.flash = 1.0f;
    in.code = 7;
    in.chop = false;
    auto f = figureParameters (in);
    EXPECT_FLOAT_EQ (f.e, 0.65f);                // 1.8 E capped
    // Full envelope adds 6.5 to the depth of 11 that the plain figure has.
    EXPECT_FLOAT_EQ (f.lobeDepth, 6.5f + 11.0f);
    EXPECT_EQ (f.kick, 0.0f);                    // no flash outside the chop view
    in.chop = true;
    // In the chop view the kick depends on the code: 27 for code 7 and −11 for code 3.
    EXPECT_FLOAT_EQ (figureParameters (in).kick, 27.0f);
    in.code = 3;
    EXPECT_FLOAT_EQ (figureParameters (in).kick, -11.0f);
    // Ghost twist also follows the code: 0.06 for code 3 and 0.21 for code 4.
    EXPECT_FLOAT_EQ (figureParameters (in).ghostTwist, 0.06f);
    in.code = 4;
    EXPECT_FLOAT_EQ (figureParameters (in).ghostTwist, 0.21f);

    // With every float input NaN, the lobe count falls back to three and the derived values stay
    // finite.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    FigureInputs bad;
    bad.colour = bad.space = bad.envelope = bad.phase = bad.flash = nan;
    bad.chop = true;
    f = figureParameters (bad);
    EXPECT_EQ (f.n, 3);
    EXPECT_TRUE (std::isfinite (f.lobeDepth) && std::isfinite (f.kick) && std::isfinite (f.squash));
}

/** The painted curves come from tables; they must be the curves of the plain formulas. */
TEST (SurfaceFigure, TabledCurvesMatchTheFormulas)
{
    SurfaceFigure figure;
    juce::Path path;
    // sets[0] keeps all defaults; the others cover fracture with morph, space with reverb and
    // echo, and the chop view with flash.
    FigureInputs sets[4];
    sets[1].colour = 0.63f; sets[1].envelope = 0.2f; sets[1].phase = 4.1f; sets[1].fracture = 0.8f; sets[1].morph = 1.0f;
    sets[2].colour = 0.3f; sets[2].space = 1.0f; sets[2].reverbLevel = 0.7f; sets[2].echoLevel = 0.4f;
    sets[3].colour = 0.94f; sets[3].chop = true; sets[3].flash = 0.8f; sets[3].code = 4; sets[3].phase = 1.5f;
    for (const auto& in : sets)
    {
        const auto f = figureParameters (in);
        // Several curve indices per set, so the table lookup is checked away from curve 0 as well.
        for (int j : { 0, 7, 27, 55 })
        {
            figure.buildCurve (f, j, path);
            juce::Path::Iterator it (path);
            int k = 0;
            while (it.next())
            {
                // The closing element carries no new point, so it is skipped and does not advance
                // k.
                if (it.elementType == juce::Path::Iterator::closePath)
                    continue;
                const auto expected = figurePoint (f, j, k);
                EXPECT_NEAR (it.x1, expected.x, 2.0e-3f) << "curve " << j << " point " << k;
                EXPECT_NEAR (it.y1, expected.y, 2.0e-3f) << "curve " << j << " point " << k;
                ++k;
            }
            // Every curve must have exactly figurePoints points, no more and no fewer.
            EXPECT_EQ (k, figurePoints);
        }
    }
    // No colour, no space: three lobes around radius 68 (+ swing 10 cos theta) with depth 11.
    const auto plain = figureParameters ({});
    const auto p0 = figurePoint (plain, 0, 0);
    // Point 0 of curve 0 lies right of the centre x of 666 by swing 10, base 68 and depth 11,
    // giving 755.
    EXPECT_NEAR (p0.x, 666.0f + 10.0f + 68.0f + 11.0f, 1.0e-3f);
}

TEST (SurfaceFigure, VoiceBlockWidthsAndDurations)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float sizeMs;
        double seconds;
        float width;
    };
    // The width is the grain length as a share of the source duration, times the 1120 px field.
    // For example 80 ms over 2 s gives 0.04 × 1120 = 44.8. Widths are clamped to 5..150, so 1 ms
    // (0.56) gives 5 and 500 ms (280) gives 150. A NaN or infinite size gives 5, and a NaN
    // duration acts like the 0.1 s floor.
    const Case cases[] = {
        { 80.0f, 2.0, 44.8f },
        { 1.0f, 2.0, 5.0f },
        { 500.0f, 2.0, 150.0f },
        { 80.0f, 0.0, 150.0f },   // duration at least 0.1 s: 896 capped
        { nan, 2.0, 5.0f },
        { inf, 2.0, 5.0f },
        { 80.0f, nan, 150.0f },
        { 80.0f, 3.0, 29.866667f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (voiceBlockWidth (1120.0f, c.sizeMs, c.seconds), c.width, 1.0e-3f) << c.sizeMs << " ms over " << c.seconds;

    // A sample source uses its duration with a floor of 0.1 s, and NaN becomes 0.1. A live source
    // always counts as 3 s.
    EXPECT_EQ (grainSourceSeconds (true, 2.0), 2.0);
    EXPECT_EQ (grainSourceSeconds (true, 0.02), 0.1);
    EXPECT_EQ (grainSourceSeconds (true, std::numeric_limits<double>::quiet_NaN()), 0.1);
    EXPECT_EQ (grainSourceSeconds (false, 2.0), 3.0);
}

TEST (SurfaceFigure, ScanMarkerPositionChoice)
{
    // Priority: a playing lane's value wins, then the engine scan position if grains are enabled,
    // else the grain position parameter. A NaN result becomes 0.
    EXPECT_FLOAT_EQ (scanMarkerPosition (true, 0.2f, true, 0.5f, 0.9f), 0.2f);
    EXPECT_FLOAT_EQ (scanMarkerPosition (false, 0.2f, true, 0.5f, 0.9f), 0.5f);
    EXPECT_FLOAT_EQ (scanMarkerPosition (false, 0.2f, false, 0.5f, 0.9f), 0.9f);
    EXPECT_FLOAT_EQ (scanMarkerPosition (false, 0.2f, false, 0.5f, std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

//==================================================================================================
// The waveform views in pixels: the grain field is 1120 x 246 at (32, 220), the strip 382 x 37 at
// (32, 407).

struct WaveFixture
{
    // The frame keeps pointers to this fixture's own sample and grains members. A copied fixture
    // would still point at the original's members.
    WaveFixture()
    {
        frame = paintProbe::quietFrame();
        frame.sample = &sample;
        frame.grainDisplay = &grains;
    }

    juce::Image render() { return paintProbe::render (painter, frame); }

    // The grain field and strip background: paper with the rule colour laid over at 30% alpha.
    juce::Colour fieldBackground() const { return frame.palette.paper.overlaidWith (frame.palette.rule.withAlpha (0.3f)); }

    SurfacePainter painter;
    SurfaceFrame frame;
    prism::SampleStore::Snapshot sample;
    GrainEngine::DisplaySnapshot grains;
};

TEST (SurfaceFigure, EmptySourceDrawsAFlatLine)
{
    for (bool sampleSource : { true, false })
    {
        WaveFixture w;
        w.frame.grains = true;
        w.frame.sampleSource = sampleSource;
        w.frame.grainPosition = 0.95f;    // keep the scan marker away from the probes
        w.grains.scanPosition = 0.95f;
        const auto image = w.render();
        // The vertical middle of the grain field, 220 + 246 / 2 = 343.
        const float mid = 220.0f + 123.0f;
        int inkRows = 0;
        for (float y = 230.0f; y < 456.0f; y += 1.0f)
        {
            const auto c = at (image, 52.0f, y);   // between the first two grid lines
            if (! near (c, w.fieldBackground(), 8))
            {
                ++inkRows;
                EXPECT_NEAR (y, mid, 2.0f) << (sampleSource ? "sample" : "live");
            }
        }
        // An empty source leaves a thin line: one to three inked rows, each within 2 px of the
        // middle.
        EXPECT_GE (inkRows, 1);
        EXPECT_LE (inkRows, 3);
    }
}

TEST (SurfaceFigure, ScanMarkerIsAccentAtItsPosition)
{
    struct Case
    {
        bool lanePlaying, granEnabled;
        float expected;
    };
    // Positions between the field's grid lines.
    for (const auto& c : { Case { true, true, 0.3f }, Case { false, true, 0.55f }, Case { false, false, 0.8f } })
    {
        WaveFixture w;
        w.frame.grains = true;
        w.frame.sampleSource = true;
        w.frame.lane1.playing = c.lanePlaying;
        w.frame.lane1.value = 0.3f;
        w.frame.grainEnabled = c.granEnabled;
        w.grains.scanPosition = 0.55f;
        w.frame.grainPosition = 0.8f;
        const auto image = w.render();
        for (float position : { 0.3f, 0.55f, 0.8f })
        {
            // x = 32 + 1120 × position. y = 300 lies inside the field's 220..466 rows.
            const auto pixel = at (image, 32.0f + 1120.0f * position, 300.0f);
            if (position == c.expected)
                EXPECT_TRUE (near (pixel, w.frame.palette.accent, 10)) << position;
            else
                EXPECT_TRUE (near (pixel, w.fieldBackground(), 10)) << position;
        }
    }
}

TEST (SurfaceFigure, StripMarkerOnlyWithALoadedSample)
{
    for (bool space : { false, true })
        for (bool loaded : { false, true })
        {
            WaveFixture w;
            w.sample.hasSample = loaded;
            w.frame.space = space;
            w.frame.palette = space ? spacePalette : quenraPalette;
            w.frame.layerPosition = 0.3f;
            w.frame.spaceStart = 0.6f;
            const auto image = w.render();
            // The strip marker sits at spaceStart in the space view and at layerPosition
            // otherwise. The probe row 412 is inside the strip's 407..444 rows.
            const float markerX = 32.0f + 382.0f * (space ? 0.6f : 0.3f);
            const float otherX = 32.0f + 382.0f * (space ? 0.3f : 0.6f);
            const auto marker = at (image, markerX, 412.0f);
            EXPECT_EQ (near (marker, w.frame.palette.accent, 10), loaded) << "space " << space << " loaded " << loaded;
            EXPECT_TRUE (near (at (image, otherX, 412.0f), w.fieldBackground(), 10));
        }
}

TEST (SurfaceFigure, VoicesDrawBlocksOfTheirWidth)
{
    WaveFixture w;
    w.frame.grains = true;
    w.frame.sampleSource = true;
    w.frame.grainSizeMs = 80.0f;       // 44.8 wide on a 2 s sample
    w.sample.hasSample = true;
    w.sample.durationSeconds = 2.0;
    w.frame.grainPosition = 0.95f;
    w.grains.activeVoices = 1;
    w.grains.voiceLevel[0] = 0.5f;
    w.grains.voicePosition[0] = 0.5f;
    w.grains.voiceProgress[0] = 0.5f;  // env 1: block alpha 0.27
    w.grains.voiceLevel[1] = 0.00005f; // too quiet to draw
    w.grains.voicePosition[1] = 0.2f;
    const auto image = w.render();

    // The voice at 0.5 is centred at 32 + 1120 × 0.5 = 592. Its 44.8 px block spans ±22.4, so
    // probes at ±20 are inside and probes at ±25 are outside.
    const float x = 32.0f + 560.0f;
    const auto block = w.fieldBackground().overlaidWith (w.frame.palette.accent.withAlpha (0.27f));
    EXPECT_TRUE (near (at (image, x - 20.0f, 260.0f), block, 8));
    EXPECT_TRUE (near (at (image, x + 20.0f, 260.0f), block, 8));
    EXPECT_TRUE (near (at (image, x - 25.0f, 260.0f), w.fieldBackground(), 8));
    EXPECT_TRUE (near (at (image, x + 25.0f, 260.0f), w.fieldBackground(), 8));
    // 32 + 1120 × 0.2 = 256, where the second voice would be; only background is expected there.
    EXPECT_TRUE (near (at (image, 32.0f + 224.0f, 260.0f), w.fieldBackground(), 8));
}
} // namespace

namespace
{
// The red channel marks the code: 20 + 30 × code, so code 5 gives 170.
juce::Colour testCodeColour (int code) { return juce::Colour ((juce::uint8) (20 + 30 * code), 0x90, 0x30); }

TEST (SurfaceFigure, ChopDotsMarkTheRunningStepInItsCodeColour)
{
    SurfacePainter painter;
    auto frame = paintProbe::quietFrame();
    frame.chop = true;
    frame.figure.chop = true;
    frame.palette = chopPalette;
    frame.codeColour = testCodeColour;
    frame.chopStep = 6;
    frame.chopCode = 5;
    frame.figure.colour = 0.0f;   // keep the curves well inside the ring of dots
    const auto image = paintProbe::render (painter, frame);

    auto dotCentre = [] (int j, float radius)
    {
        // Sixteen dots start at the top and run clockwise in screen space around (666, 334). For
        // example step 4 gives angle 0, which places it at (846, 334) for radius 180.
        const float a = (float) j * juce::MathConstants<float>::twoPi / 16.0f - juce::MathConstants<float>::halfPi;
        return juce::Point<float> (666.0f + std::cos (a) * radius, 334.0f + std::sin (a) * radius);
    };
    // The running step 6 is at angle π/4 and is probed at radius 184. The resting dots are probed
    // at radius 180.
    const auto running = dotCentre (6, 184.0f);
    EXPECT_TRUE (near (at (image, running.x, running.y), testCodeColour (5), 10));
    // Steps 0, 4, 8 and 12 are the top, right, bottom and left dots; none of them is the running
    // step.
    for (int j : { 0, 4, 8, 12 })
    {
        const auto quiet = dotCentre (j, 180.0f);
        EXPECT_TRUE (near (at (image, quiet.x, quiet.y), chopPalette.rule.brighter (0.3f), 24)) << j;
    }

    frame.chop = frame.figure.chop = false;   // no dots outside the chop view
    const auto colour = paintProbe::render (painter, frame);
    // With chop off, the spot where the running dot was shows plain paper.
    EXPECT_TRUE (near (at (colour, running.x, running.y), chopPalette.paper, 10));
}
} // namespace
