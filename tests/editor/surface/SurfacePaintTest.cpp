/*
 * Tests surface painting at three levels. First, the pure functions in surfacePaint are checked by
 * tables: they map inputs to status texts, headlines, meter segment counts and grains-page hints.
 * Next, SurfacePainter renders off screen through paintProbe, using a SurfaceFrame built for each
 * world (a palette plus view flags), and the image is sampled at fixed points. Those tests also
 * compare cached layers against direct drawing and clipped paints against a whole paint, and count
 * how often the layers are rebuilt. Last, the real surface with its children is rendered through
 * the GUI fixture to check the colours of each world, the hold freeze, and meters driven by the
 * processor peaks.
 */
#include "support/GuiFixture.h"
#include "surface/SurfacePaintChoices.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>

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
    // The cases show the order of precedence. A held texture beats everything, and a chord needs
    // both its flag and a nonzero note count. Then come the space field, Zoruridav active before
    // ready, and Ruin; with none of these the line reads READY TO QUENRA.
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
    // The chop view keeps CUT. QUENRA. in either palette and draws the second line in the
    // highlight. Only dark raises the second line's height from 49 to 62, and the space view's
    // words replace the dark ones.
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
    // The slice number is shown one-based with two digits, and a negative slice gives the plain
    // caption. The second argument picks the suffix; 99 gives RAW.
    EXPECT_EQ (sliceText (-1, 3), "RHYTHMIC MATTER");
    EXPECT_EQ (sliceText (2, 2), "SLICE  03  /  TAIL");
    EXPECT_EQ (sliceText (15, 7), "SLICE  16  /  C / TEAR");
    EXPECT_EQ (sliceText (0, 5), "SLICE  01  /  A / PUNCH");
    EXPECT_EQ (sliceText (4, 99), "SLICE  05  /  RAW");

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
    // Zero, negative, NaN, infinite and 0.001 all read as the -60 dBFS floor with no lit segment.
    // 0.5 reads -6.0 dBFS (20 log10 0.5 is about -6.02) with 22 of 24 segments lit. Only a level
    // above 1.0 sets the over flag; for example, 1.5 reads 3.5 dBFS.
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
    // When the first flag is true and the second false, the drop prompt shows whatever the count.
    // When the first is false and the second true, the live buffer hint shows. The other
    // combinations give an empty hint.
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

#include "support/SurfacePaintProbe.h"

namespace
{
using paintProbe::at;
using paintProbe::near;

// Gives each code a predictable colour with red set to 30 times the code, which stays below 256
// for codes up to 8.
juce::Colour codeColourForTest (int code) { return juce::Colour ((juce::uint8) (30 * code), 0x40, 0xc0); }

// A world is a palette, the view flags, and the y at which its lower panel is sampled; that point
// sits higher, at 620, on the grains page.
struct World
{
    const char* name;
    QuenraPalette palette;
    bool dark, space, chop, grains;
    float panelY;
};

const std::vector<World>& worlds()
{
    // Built on first use: the palettes are constants of another translation unit.
    static const std::vector<World> list {
        { "light COLOR page", quenraPalette, false, false, false, false, 700.0f },
        { "GRAINS page", quenraPalette, false, false, false, true, 620.0f },
        { "SPACE view", spacePalette, true, true, false, false, 700.0f },
        { "Ruin side", ruinPalette, true, false, false, false, 700.0f },
        { "CHOP view", chopPalette, false, false, true, false, 700.0f },
    };
    return list;
}

// Starts from a quiet frame and copies the world's flags into the frame, its status inputs and the
// figure so they all agree; figure.space is a float and gets 1 or 0.
SurfaceFrame frameFor (const World& w)
{
    auto f = paintProbe::quietFrame();
    f.palette = w.palette;
    f.dark = w.dark;
    f.space = w.space;
    f.chop = w.chop;
    f.grains = w.grains;
    f.status.space = w.space;
    f.status.dark = w.dark;
    f.status.chop = w.chop;
    f.figure.space = w.space ? 1.0f : 0.0f;
    f.figure.chop = w.chop;
    f.codeColour = codeColourForTest;
    return f;
}

TEST (SurfacePaint, EachWorldFillsPaperLogoAndPanelInItsPalette)
{
    for (const auto& w : worlds())
    {
        SurfacePainter painter;
        const auto image = paintProbe::render (painter, frameFor (w));
        EXPECT_TRUE (near (at (image, 20.0f, 300.0f), w.palette.paper)) << w.name;
        EXPECT_TRUE (near (at (image, 1160.0f, 120.0f), w.palette.paper)) << w.name;
        EXPECT_TRUE (near (at (image, 45.0f, 41.0f), w.palette.accent)) << w.name;   // where the four petals meet
        EXPECT_TRUE (near (at (image, 15.0f, w.panelY), w.palette.panel)) << w.name;
        // The top rule, one pixel of rule colour across rows that may share it.
        EXPECT_NEAR (paintProbe::lineCoverage (image, 600, 72, 82, w.palette.paper, w.palette.rule), 1.0f, 0.15f) << w.name;
    }
}

// Samples meter segment l in the row at y. Segments start at x 952 and repeat every 8.3 units, and
// the probe point is 2.75 right and 6 down. Example: segment 19 is read at x 952 + 157.7 + 2.75 =
// 1112.45.
juce::Colour segment (const juce::Image& image, int l, float y)
{
    return at (image, 952.0f + 8.3f * (float) l + 2.75f, y + 6.0f);
}

TEST (SurfacePaint, MeterSegmentsLightInInkAndTurnAccentAboveFullScale)
{
    struct Case
    {
        float level;
        int firstUnlit;   // 24: all lit
        bool accent;
    };
    // Segments below firstUnlit must show the lit colour and the rest the rule colour, in both
    // meter rows at y 469 and 492.
    const Case cases[] = {
        { 0.0f, 0, false },
        { std::numeric_limits<float>::quiet_NaN(), 0, false },
        { std::numeric_limits<float>::infinity(), 0, false },
        { 0.2f, 19, false },
        { 1.0f, 24, false },
        { 1.5f, 24, true },
    };
    SurfacePainter painter;
    for (const auto& c : cases)
    {
        auto f = paintProbe::quietFrame();
        f.inputMeter = c.level;
        f.outputMeter = c.level;
        const auto image = paintProbe::render (painter, f);
        const auto lit = c.accent ? f.palette.accent : f.palette.ink;
        for (float y : { 469.0f, 492.0f })
            for (int l : { 0, 12, 18, 19, 23 })
                EXPECT_TRUE (near (segment (image, l, y), l < c.firstUnlit ? lit : f.palette.rule))
                    << "level " << c.level << " segment " << l << " row " << y;
    }
}

// In the space view the meters move up: rows 371 and 408 are lit in ink and row 492 is plain
// paper. The point at 916.5, 420 shows paper, whereas on the colour page it shows paper overlaid
// with the rule colour at 36% alpha.
TEST (SurfacePaint, SpaceViewMovesTheMetersUpAndDropsTheWavetablePreview)
{
    SurfacePainter painter;
    auto f = frameFor (worlds()[2]);
    f.inputMeter = f.outputMeter = 1.0f;
    const auto space = paintProbe::render (painter, f);
    EXPECT_TRUE (near (segment (space, 5, 371.0f), f.palette.ink));
    EXPECT_TRUE (near (segment (space, 5, 408.0f), f.palette.ink));
    EXPECT_TRUE (near (segment (space, 5, 492.0f), f.palette.paper));
    EXPECT_TRUE (near (at (space, 916.5f, 420.0f), f.palette.paper));

    auto light = paintProbe::quietFrame();
    light.inputMeter = light.outputMeter = 1.0f;
    const auto colour = paintProbe::render (painter, light);
    EXPECT_TRUE (near (segment (colour, 5, 371.0f), light.palette.paper));
    EXPECT_TRUE (near (at (colour, 916.5f, 420.0f), light.palette.paper.overlaidWith (light.palette.rule.withAlpha (0.36f))));
}

/** Cached layers must draw what drawing every item in order draws. */
TEST (SurfacePaint, CachedLayersPaintTheSameAsDrawingInOrder)
{
    prism::SampleStore::Snapshot sample;
    sample.hasSample = true;
    sample.durationSeconds = 2.0;
    // A synthetic sample overview, eight active grain voices and one sine cycle give every
    // optional layer something to draw.
    for (int i = 0; i < 512; ++i)
    {
        sample.overviewMax[i] = 0.6f * std::sin ((float) i * 0.05f);
        sample.overviewMin[i] = -0.4f * std::abs (std::cos ((float) i * 0.03f));
    }
    GrainEngine::DisplaySnapshot grains;
    grains.activeVoices = 8;
    for (int v = 0; v < 8; ++v)
    {
        grains.voiceLevel[v] = 0.5f;
        grains.voicePosition[v] = 0.1f * (float) v + 0.05f;
        grains.voiceProgress[v] = 0.12f * (float) v;
        grains.liveMax[v * 40] = 0.5f;
        grains.liveMin[v * 40] = -0.3f;
    }
    float cycle[1024];
    for (int i = 0; i < 1024; ++i)
        cycle[i] = std::sin ((float) i / 1024.0f * juce::MathConstants<float>::twoPi);

    for (const auto& w : worlds())
        for (bool liveSource : { false, true })
        {
            // The live-source variant runs only for the grains world.
            if (liveSource && ! w.grains)
                continue;
            auto f = frameFor (w);
            f.sample = &sample;
            f.grainDisplay = &grains;
            f.sampleSource = ! liveSource;
            f.colorCycle = cycle;
            f.frameCount = 3;
            f.inputMeter = 0.3f;
            f.outputMeter = 1.2f;
            f.chopStep = 5;
            f.chopCode = 6;
            f.figure.flash = 0.7f;
            f.figure.code = 6;
            f.figure.envelope = 0.3f;
            f.figure.fracture = 1.0f;
            f.figure.morph = w.dark ? 1.0f : 0.0f;
            f.lane0.playing = f.lane1.playing = true;
            f.lane0.phase = f.lane1.phase = 0.5f;
            f.lane1.value = 0.25f;
            f.status.heldNotes = 3;
            f.status.midiChord = true;

            for (float scale : { 1.0f, 0.85f })
            {
                // The rasterised figure has its own comparison with the framework's strokes.
                SurfacePainter cached, direct;
                // cached uses layers but draws the figure without rasterising, and direct draws
                // everything in order. Both are built fresh at each scale, so layerRenders counts
                // only this scale's paints.
                cached.rasteriseFigure = false;
                direct.useLayers = false;
                paintProbe::render (cached, f, scale);   // first paint builds the layers
                const auto a = paintProbe::render (cached, f, scale);
                const auto b = paintProbe::render (direct, f, scale);
                // A pixel fails when the probe distance between the two images exceeds 3. On any
                // failure both images are saved so they can be compared.
                int worst = 0, off = 0;
                for (int y = 0; y < a.getHeight(); ++y)
                    for (int x = 0; x < a.getWidth(); ++x)
                    {
                        const int d = paintProbe::distance (a.getPixelAt (x, y), b.getPixelAt (x, y));
                        worst = juce::jmax (worst, d);
                        off += d > 3 ? 1 : 0;
                    }
                if (off != 0)
                {
                    gui::save (a, juce::String ("layered-") + w.name);
                    gui::save (b, juce::String ("direct-") + w.name);
                }
                EXPECT_EQ (off, 0) << w.name << (liveSource ? " live" : "") << " scale " << scale << ", worst " << worst;
                // Two paints through cached at one scale must build the layers exactly once.
                EXPECT_EQ (cached.layerRenders(), 1) << w.name;
            }
        }
}

/** A paint clipped to parts of the centre figure far apart, and one with an area a child hides,
    give the pixels of a whole paint wherever they paint (but for the framework's one-step rounding
    in a clip rectangle's first and last column); the hidden area keeps what was there. */
TEST (SurfacePaint, PartsOfTheFigureAndAHiddenAreaPaintAsTheWhole)
{
    constexpr float scale = 0.85f;
    const juce::Colour stale (0xff13ff37);
    const juce::Rectangle<int> hiddenUnits { 480, 200, 360, 330 };   // across the curves' ring
    // The hidden area in device pixels: 480 to 840 scaled by 0.85 gives 408 to 714, and 200 to 530
    // gives 170 to 450.5, rounded outward to whole pixels.
    const auto hiddenPixels = (hiddenUnits.toFloat() * scale).getSmallestIntegerContainer();

    juce::RectangleList<int> clip ({ 430, 80, 480, 60 });   // device pixels: a strip over the ring's top,
    clip.add ({ 350, 160, 40, 300 });                       // one down its left
    clip.add ({ 700, 420, 60, 40 });                        // and a piece of the lower right, with a ring
    clip.add ({ 380, 150, 460, 380 });                      // around the hidden area
    // Subtracting the hidden area shrunk by 30 leaves a ring of clip along its inside edge, so the
    // rim between painted and hidden pixels is covered.
    clip.subtract (hiddenPixels.reduced (30));

    for (const auto& w : worlds())
    {
        if (w.grains)
            continue;
        auto f = frameFor (w);
        f.chopStep = 3;
        f.figure.envelope = 0.4f;
        f.figure.fracture = 0.6f;
        SurfacePainter painter;
        paintProbe::render (painter, f, scale);   // builds the layers
        const auto whole = paintProbe::render (painter, f, scale);

        for (const bool withHidden : { false, true })
        {
            juce::Image parts (juce::Image::ARGB, whole.getWidth(), whole.getHeight(), false);
            // Prefilled with a fixed stale colour so the loop can tell untouched pixels inside the
            // hidden area from painted ones.
            parts.clear (parts.getBounds(), stale);
            {
                juce::Graphics g (parts);
                g.reduceClipRegion (clip);
                g.addTransform (juce::AffineTransform::scale (scale));
                // The hidden list is in surface units, matching the painter's coordinates after
                // the scale transform; an empty list hides nothing.
                painter.paint (g, f, withHidden ? juce::RectangleList<int> (hiddenUnits) : juce::RectangleList<int>());
            }
            int differing = 0, paintedInHidden = 0;
            for (const auto& r : clip)
                for (int y = r.getY(); y < r.getBottom(); ++y)
                    for (int x = r.getX(); x < r.getRight(); ++x)
                    {
                        const auto shown = parts.getPixelAt (x, y);
                        // The hidden area's rim pixels, partly hidden, may go either way.
                        if (withHidden && hiddenPixels.contains (x, y))
                        {
                            // Only pixels at least one step inside the hidden rectangle are
                            // counted, and each of them must still hold the stale colour.
                            paintedInHidden += hiddenPixels.reduced (1).contains (x, y) && shown != stale ? 1 : 0;
                            continue;
                        }
                        // A difference of up to 2 is allowed in the first and last column of each
                        // clip rectangle; everywhere else pixels must match exactly.
                        const bool edge = x == r.getX() || x == r.getRight() - 1;
                        differing += paintProbe::distance (shown, whole.getPixelAt (x, y)) > (edge ? 2 : 0) ? 1 : 0;
                    }
            EXPECT_EQ (differing, 0) << w.name << (withHidden ? ", hidden area" : "");
            EXPECT_EQ (paintedInHidden, 0) << w.name;
        }
    }
}

// The meter level, figure phase and colour, and the hold status leave the layers alone. A new
// palette, the chop flag and a new render scale each cause exactly one rebuild.
TEST (SurfacePaint, LayersAreRedrawnForAPaletteOrViewChangeOnly)
{
    SurfacePainter painter;
    auto f = paintProbe::quietFrame();
    paintProbe::render (painter, f);
    EXPECT_EQ (painter.layerRenders(), 1);

    f.inputMeter = 0.8f;
    f.figure.phase = 2.0f;
    f.figure.colour = 0.2f;
    f.status.hold = true;
    paintProbe::render (painter, f);
    EXPECT_EQ (painter.layerRenders(), 1);

    f.palette = ruinPalette;
    f.dark = true;
    const auto dark = paintProbe::render (painter, f);
    EXPECT_EQ (painter.layerRenders(), 2);
    EXPECT_TRUE (near (at (dark, 20.0f, 300.0f), ruinPalette.paper));

    f.chop = true;
    paintProbe::render (painter, f);
    EXPECT_EQ (painter.layerRenders(), 3);

    paintProbe::render (painter, f, 1.3f);
    EXPECT_EQ (painter.layerRenders(), 4);
}
} // namespace

//==================================================================================================
// The surface itself, painted with its children.


namespace
{
class SurfacePaintOnScreen : public GuiFixture
{
protected:
    /** Reopens the editor on a world, so no transition runs over the picture. */
    void openOn (int page, bool space, float morph)
    {
        // Page, space and morph are set on the processor while the editor is closed, so the new
        // surface starts in that world; morph 1.0 on page 0 gives the Ruin palette.
        closeEditor();
        processor.uiPage = page;
        processor.uiSpace = space;
        processor.setParameterFromUi ("morph", morph);
        openEditor();
    }

    /** A tick as if `seconds` had passed since the last one. */
    void tickAfter (double seconds)
    {
        surface().lastTickMs = juce::Time::getMillisecondCounterHiRes() - seconds * 1000.0;
        surface().timerCallback();
    }

    // Crops the rendered surface to the centre figure, so changes elsewhere on the surface do not
    // affect the comparison.
    juce::Image figureArea() { return gui::render (surface()).getClippedImage ({ 440, 190, 460, 290 }); }

    // Exact pixel equality; a and b must be the same size, as two figureArea crops are.
    static bool same (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }
};

TEST_F (SurfacePaintOnScreen, PaperLogoAndPanelOfEachWorld)
{
    struct Case
    {
        const char* name;
        int page;
        bool space;
        float morph;
        QuenraPalette palette;
        int panelY;
    };
    // The panel is sampled at 620 on the grains page and at 700 elsewhere, as in the probe tests
    // above.
    const Case cases[] = {
        { "light COLOR page", 0, false, 0.0f, quenraPalette, 700 },
        { "GRAINS page", 1, false, 0.0f, quenraPalette, 620 },
        { "SPACE view", 0, true, 0.0f, spacePalette, 700 },
        { "Ruin side", 0, false, 1.0f, ruinPalette, 700 },
    };
    for (const auto& c : cases)
    {
        openOn (c.page, c.space, c.morph);
        const auto image = gui::render (surface());
        EXPECT_TRUE (gui::areaIs (image, { 4, 260, 20, 80 }, c.palette.paper)) << c.name;
        EXPECT_TRUE (gui::pixelIs (image, 45, 41, c.palette.accent)) << c.name;
        EXPECT_TRUE (gui::areaIs (image, { 2, c.panelY, 24, 40 }, c.palette.panel)) << c.name;
    }
}

TEST_F (SurfacePaintOnScreen, HoldFreezesTheFigure)
{
    // With freeze on, two crops taken 0.1 s apart must be identical; with it off, the figure must
    // have moved between them.
    for (bool hold : { true, false })
    {
        processor.setParameterFromUi ("freeze", hold ? 1.0f : 0.0f);
        tickAfter (0.1);
        const auto before = figureArea();
        tickAfter (0.1);
        EXPECT_EQ (same (before, figureArea()), hold) << (hold ? "held" : "running");
    }
}

TEST_F (SurfacePaintOnScreen, MetersFollowTheProcessorPeaks)
{
    // Row 469 follows the input peak and row 492 the output. An input of 1.5 is above full scale
    // and lights in accent, while an output of 1.0 lights every segment in ink.
    processor.inputPeak = 1.5f;
    processor.outputPeak = 1.0f;
    surface().timerCallback();
    const auto image = gui::render (surface());
    const auto& pal = surface().look.palette;
    for (int l : { 0, 23 })
    {
        // Uses the same segment geometry as segment() above, truncated to a whole pixel, checking
        // the first and last of the 24 segments.
        const int x = (int) (952.0f + 8.3f * (float) l + 2.75f);
        EXPECT_TRUE (gui::pixelIs (image, x, 469 + 6, pal.accent));
        EXPECT_TRUE (gui::pixelIs (image, x, 492 + 6, pal.ink));
    }
}
} // namespace
