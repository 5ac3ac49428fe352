#include "surface/SurfacePainter.h"

#include "surface/SurfaceRegions.h"
#include "render/PixelBlit.h"

#include <cmath>
#include <cstring>

namespace
{
using J = juce::Justification;
constexpr int left = J::centredLeft, centred = J::centred, right = J::centredRight;

void text (juce::Graphics& g, const juce::String& s, float x, float y, float w, float h, float fontHeight,
           juce::Colour colour, bool bold, int justification = left)
{
    drawQuenraText (g, s, x, y, w, h, fontHeight, colour, justification, bold);
}

void rule (juce::Graphics& g, const QuenraPalette& pal, float y)
{
    g.setColour (pal.rule);
    g.drawLine (28.0f, y, 1152.0f, y);
}

/** The line over the keyboard with its page's hint at the right, the last rule, MACRO and the version. */
void footer (juce::Graphics& g, const QuenraPalette& pal, const char* keyboardHint, float hintX, float hintWidth)
{
    text (g, "PLAY YOUR HARMONY", 452.0f, 793.0f, 300.0f, 14.0f, 8.0f, pal.muted, true);
    text (g, keyboardHint, hintX, 793.0f, hintWidth, 14.0f, 8.0f, pal.muted, false, right);
    rule (g, pal, 864.0f);
    text (g, "MACRO", 673.0f, 868.0f, 49.0f, 18.0f, 9.0f, pal.muted, true);
    // The version's first two numbers.
    static const juce::String version = "QUENRA " + juce::String (KORVEL_PLUGIN_VERSION).upToLastOccurrenceOf (".", false, false);
    text (g, version, 1071.0f, 868.0f, 81.0f, 18.0f, 9.0f, pal.muted, true, right);
}

juce::Colour codeColour (const SurfaceFrame& frame, int code)
{
    return frame.codeColour != nullptr ? frame.codeColour (code) : frame.palette.ink;
}

float meterY (bool space, int k) noexcept { return space ? 371.0f + 37.0f * (float) k : 469.0f + 23.0f * (float) k; }

float unitPhase (float phase) noexcept { return juce::jlimit (0.0f, 1.0f, surfacePaint::unitValue (phase)); }


/** The bounds of what the paint's clip lets through of `units`. Through a scaled context the
    framework answers clipRegionIntersects from its clip's bounds alone; cut to the rectangle, its
    bounds are those of the clip's rectangles within it. */
juce::Rectangle<int> clipBoundsWithin (juce::Graphics& g, juce::Rectangle<int> units)
{
    juce::Graphics::ScopedSaveState saved (g);
    return g.reduceClipRegion (units) ? g.getClipBounds().getIntersection (units) : juce::Rectangle<int>();
}

/** Device pixels of the surface units `units`, with a pixel of margin for partly covered edges. */
juce::Rectangle<int> pixelsOf (juce::Rectangle<int> units, float scale, juce::Rectangle<int> area)
{
    return (units.toFloat() * scale).getSmallestIntegerContainer().expanded (1).getIntersection (area);
}

/** The device pixels of `area` (device pixels) that a paint's clip reaches, with a pixel of margin. */
juce::Rectangle<int> clipPixelsWithin (juce::Graphics& g, juce::Rectangle<int> area, float scale)
{
    return pixelsOf (clipBoundsWithin (g, (area.toFloat() / scale).getSmallestIntegerContainer()), scale, area);
}

std::int64_t areaOf (juce::Rectangle<int> r) noexcept { return (std::int64_t) r.getWidth() * r.getHeight(); }

std::int64_t areaOf (const juce::RectangleList<int>& list) noexcept
{
    std::int64_t sum = 0;
    for (const auto& r : list)
        sum += areaOf (r);
    return sum;
}

/** The same as rectangles: the clip's bounds within each tile of a grid over its bounds in the
    area, so that a ring of strips (around a panel) or items far apart do not make the whole area
    be composed. */
juce::RectangleList<int> clipPartsWithin (juce::Graphics& g, juce::Rectangle<int> area, float scale)
{
    juce::RectangleList<int> parts;
    const auto units = clipBoundsWithin (g, (area.toFloat() / scale).getSmallestIntegerContainer());
    if (units.isEmpty())
        return parts;
    constexpr int tiles = 4, smallestTile = 24;
    const int across = juce::jlimit (1, tiles, units.getWidth() / smallestTile);
    const int down = juce::jlimit (1, tiles, units.getHeight() / smallestTile);
    for (int j = 0; j < down; ++j)
    {
        const int top = units.getY() + units.getHeight() * j / down, bottom = units.getY() + units.getHeight() * (j + 1) / down;
        for (int i = 0; i < across; ++i)
        {
            const int left = units.getX() + units.getWidth() * i / across, right = units.getX() + units.getWidth() * (i + 1) / across;
            const auto reached = across * down == 1 ? units : clipBoundsWithin (g, { left, top, right - left, bottom - top });
            if (! reached.isEmpty())
                parts.add (pixelsOf (reached, scale, area));
        }
    }
    parts.consolidate();
    // Each part costs a blit and a cut of the clip: parts that fill most of their bounds go as one.
    const auto bounds = parts.getBounds();
    if (areaOf (parts) * 5 > areaOf (bounds) * 4)
        return juce::RectangleList<int> (bounds);
    return parts;
}

/** The device pixels a paint's clip reaches, with a pixel of margin for its partly covered edges. */
juce::Rectangle<int> clipPixelsOf (const juce::Graphics& g, float scale)
{
    return (g.getClipBounds().toFloat() * scale).getSmallestIntegerContainer().expanded (1);
}

void excludeAll (juce::Graphics& g, const juce::RectangleList<int>& units)
{
    for (const auto& r : units)
        g.excludeClipRegion (r);
}

/** Blits `part` (device pixels) of a picture made at the device scale whose first pixel lies at
    `origin`. */
void blitPart (juce::Graphics& g, const juce::Image& picture, juce::Rectangle<int> part, juce::Point<int> origin, float scale)
{
    blitPixelForPixel (g, picture.getClippedImage (part - origin),
          juce::AffineTransform::translation ((float) part.getX(), (float) part.getY()).scaled (1.0f / scale));
}

/** Blits the lower layer where the clip reaches, leaving out `covered` (device pixels), which
    pictures drawn after it fill. The parts are handed to the framework one by one rather than
    as one blit through a clip with holes: it cuts an image's rows to the clip by an edge table
    of the image's whole area, row by row for every hole. */
void blitUnder (juce::Graphics& g, const juce::Image& under, float scale, const juce::RectangleList<int>& covered)
{
    const auto part = clipPixelsOf (g, scale).getIntersection (under.getBounds());
    if (part.isEmpty())
        return;
    juce::RectangleList<int> pieces (part);
    pieces.subtract (covered);
    for (const auto& piece : pieces)
        blitPart (g, under, piece, {}, scale);
}

/** Blits `area` (device pixels) of a picture whose origin lies at `origin`, in horizontal bands:
    each is cut to the bounds of what the clip lets through of it, so a rectangle of the clip
    beside the area's main one widens only the rows it spans. */
void blitInBands (juce::Graphics& g, const juce::Image& picture, juce::Rectangle<int> area, juce::Point<int> origin, float scale)
{
    constexpr int bands = 4, smallestBand = 32;
    const int count = juce::jlimit (1, bands, area.getHeight() / smallestBand);
    for (int i = 0; i < count; ++i)
    {
        const int top = area.getY() + area.getHeight() * i / count, bottom = area.getY() + area.getHeight() * (i + 1) / count;
        blitPart (g, picture, { area.getX(), top, area.getWidth(), bottom - top }, origin, scale);
    }
}

/** Draws a moving item when the paint's clip reaches it, through a clip cut to the item. The
    framework would clip what it draws anyway, but only after laying out its text, and it builds
    each shape's coverage over every row of the clip's bounds, which span every rectangle the tick
    invalidated. The item's area holds all it draws, so its pixels are the same. */
template <typename Draw>
void drawItem (juce::Graphics& g, SurfaceRegions::Item item, const SurfaceFrame& f, Draw&& draw)
{
    const auto area = SurfaceRegions::area (item, f);
    if (! g.clipRegionIntersects (area))
        return;
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area);
    draw();
}

// The largest device scale the layers are kept for; beyond it every paint draws directly.
constexpr float largestLayerScale = 4.0f;
} // namespace

SurfacePainter::SurfacePainter()
{
    for (int i = 0; i < 4; ++i)
    {
        petals[i].addEllipse (-6.65f, -17.15f, 13.3f, 19.6f);
        petals[i].applyTransform (juce::AffineTransform::rotation ((float) i * juce::MathConstants<float>::halfPi)
                                      .translated (45.0f, 41.0f));
    }
    cyclePath.preallocateSpace (3 * 129 + 8);
}

//==================================================================================================
void SurfacePainter::paintCommon (juce::Graphics& g, const SurfaceFrame& f)
{
    g.fillAll (f.palette.paper);

    // Four petals, each filled on its own so their overlaps blend as four fills.
    g.setColour (f.palette.accent);
    for (const auto& petal : petals)
        g.fillPath (petal);
    rule (g, f.palette, 77.0f);
}

//==================================================================================================
void SurfacePainter::mainStillBefore (juce::Graphics& g, const SurfaceFrame& f)
{
    const auto& pal = f.palette;
    const bool s = f.space, c = f.chop, d = f.dark;

    text (g, "ROOT", 32.0f, 84.0f, 200.0f, 16.0f, 9.0f, pal.muted, true);
    text (g, "HARMONY", 122.0f, 84.0f, 200.0f, 16.0f, 9.0f, pal.muted, true);
    text (g, "MATERIAL", 362.0f, 84.0f, 200.0f, 16.0f, 9.0f, pal.muted, true);
    if (! s)
        text (g, "GESTURE", 753.0f, 84.0f, 180.0f, 16.0f, 9.0f, pal.muted, true);

    rule (g, pal, 147.0f);

    const auto h = surfacePaint::headline (s, c, d);
    text (g, h.first, 28.0f, 168.0f, 433.0f, 72.0f, 62.0f, pal.ink, true);
    text (g, h.second, 28.0f, 242.0f, 440.0f, 72.0f, h.secondHeight, h.secondInHighlight ? pal.highlight : pal.accent, true);

    if (c)
    {
        text (g, "PATTERN  /  HOST CLOCK", 32.0f, 320.0f, 235.0f, 19.0f, 9.0f, pal.muted, true);
        const char* shapes[] = { "EDGE / MS", "SWING", "GHOST LEVEL" };
        for (int j = 0; j < 3; ++j)
            text (g, shapes[j], 32.0f, 389.0f + 34.0f * (float) j, 121.0f, 27.0f, 10.0f, pal.ink, true);
        text (g, "CAPTURED AUDIO  /  FROM THE PREVIOUS HIT", 32.0f, 494.0f, 365.0f, 18.0f, 9.0f, pal.muted, false);
    }
    else
    {
        if (s)
        {
            text (g, "AMBIENCE  /  DRAG WAVE TO SET START", 32.0f, 320.0f, 382.0f, 19.0f, 9.0f, pal.muted, false);
            text (g, "BED LEVEL", 32.0f, 451.0f, 175.0f, 18.0f, 10.0f, pal.ink, true);
            text (g, "INPUT DUCK", 235.0f, 451.0f, 175.0f, 18.0f, 10.0f, pal.ink, true);
        }
        else
        {
            text (g, "SAMPLE COLOR / DRAG TO EXPLORE", 33.0f, 320.0f, 235.0f, 19.0f, 9.0f, pal.ink, true);
            text (g, "ROOT", 253.0f, 356.0f, 50.0f, 18.0f, 9.0f, pal.muted, false);
        }
        wave.paintBase (g, f, stripArea(), false);
    }

    SurfaceFigure::paintGuide (g, pal);
}

void SurfacePainter::mainMovingBefore (juce::Graphics& g, const SurfaceFrame& f)
{
    drawItem (g, SurfaceRegions::statusLine, f, [&] {
        text (g, surfacePaint::statusText (f.status), 928.0f, 103.0f, 224.0f, 23.0f, 10.0f, f.palette.ink, true, right);
    });
    if (! f.chop)
        drawItem (g, SurfaceRegions::sampleMarker, f, [&] { wave.paintMarks (g, f, stripArea(), false); });
}

void SurfacePainter::paintColourPreviewFrame (juce::Graphics& g, const SurfaceFrame& f)
{
    // The title, the box and its centre line only change with the palette. Nothing else drawn
    // after the figure meets them, and the moving parts meet none of them but the box, which the
    // cycle is drawn over in either order.
    const auto& pal = f.palette;
    text (g, "COLOR WAVETABLE", 915.0f, 344.0f, 171.0f, 17.0f, 9.0f, pal.ink, true);
    g.setColour (pal.rule.withAlpha (0.36f));
    g.fillRoundedRectangle (915.0f, 398.0f, 237.0f, 31.0f, 4.0f);
    g.setColour (pal.rule);
    g.drawLine (918.0f, 413.0f, 1149.0f, 413.0f);
}

void SurfacePainter::paintColourPreview (juce::Graphics& g, const SurfaceFrame& f)
{
    const auto& pal = f.palette;
    if (f.frameCount > 0)
        text (g, surfacePaint::frameCountText (f.frameCount), 1075.0f, 344.0f, 77.0f, 17.0f, 9.0f, pal.muted, false, right);

    cyclePath.clear();
    for (int k = 0; k <= 128; ++k)
    {
        const float v = f.colorCycle != nullptr ? surfacePaint::unitValue (f.colorCycle[(8 * k) % 1024]) : 0.0f;
        const float x = 920.0f + (float) k * 227.0f / 128.0f;
        const float y = 413.5f - 12.0f * v;
        if (k == 0)
            cyclePath.startNewSubPath (x, y);
        else
            cyclePath.lineTo (x, y);
    }
    juce::PathStrokeType (1.3f).createStrokedPath (cycleStroke, cyclePath, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
    g.setColour (pal.accent);
    g.fillPath (cycleStroke);

    text (g, "SCAN", 915.0f, 434.0f, 37.0f, 17.0f, 9.0f, f.frameCount < 2 ? pal.muted : pal.ink, true);
}

void SurfacePainter::mainStillAfter (juce::Graphics& g, const SurfaceFrame& f)
{
    const auto& pal = f.palette;
    const bool s = f.space, c = f.chop;

    if (! c)
        text (g, surfacePaint::figureCaption (s, f.dark), 516.0f, 165.0f, 300.0f, 17.0f, 8.0f, pal.muted, true, centred);
    text (g, "LESS ORIGINAL", 502.0f, 491.0f, 110.0f, 15.0f, 8.0f, pal.muted, false);
    text (g, "MORE COLOR", 726.0f, 491.0f, 108.0f, 15.0f, 8.0f, pal.muted, false, right);

    text (g, "IN", 916.0f, meterY (s, 0) - 1.0f, 40.0f, 15.0f, 9.0f, pal.muted, true);
    text (g, "OUT", 916.0f, meterY (s, 1) - 1.0f, 40.0f, 15.0f, 9.0f, pal.muted, true);

    rule (g, pal, 517.0f);
    rule (g, pal, 614.0f);
    if (! s)
        paintColourPreviewFrame (g, f);

    if (c)
    {
        text (g, "04 / ZORURIDAV", 32.0f, 535.0f, 715.0f, 34.0f, 24.0f, pal.ink, true);
        text (g, "MIX 100% FOR FULL CUTS", 32.0f, 577.0f, 228.0f, 18.0f, 9.0f, pal.muted, false);
        for (int j = 0; j < 3; ++j)
            text (g, surfacePaint::chopCodeName (5 + j), 268.0f + 163.0f * (float) j, 546.0f, 152.0f, 18.0f, 10.0f,
                  codeColour (f, 5 + j), false);
        text (g, "GLASS WAVE", 768.0f, 546.0f, 190.0f, 18.0f, 10.0f, pal.muted, false);
    }
    else if (s)
    {
        text (g, "AMBIENCE TONE", 276.0f, 537.0f, 211.0f, 20.0f, 10.0f, pal.ink, false);
        text (g, "SPACE SEND", 520.0f, 537.0f, 211.0f, 20.0f, 10.0f, pal.ink, false);
        text (g, "03 / SPACE FIELD", 762.0f, 539.0f, 240.0f, 26.0f, 17.0f, pal.ink, false);
        text (g, "AMBIENCE + EFFECT RETURN", 762.0f, 575.0f, 244.0f, 18.0f, 9.0f, pal.muted, false);
    }
    else
    {
        const char* captions[] = { "INPUT-REACTIVE", "RUIN SATURATION", "GESTURE INTENSITY", "QUENRA  < >  RUIN" };
        for (int j = 0; j < 4; ++j)
            text (g, captions[j], 32.0f + 244.0f * (float) j, 597.0f, 212.0f, 13.0f, 8.0f, pal.muted, false);
    }

    g.setColour (pal.panel);
    g.fillRect (0.0f, 628.0f, 1180.0f, 162.0f);
    if (! c)
    {
        g.setColour (juce::Colour (0xff404739));
        for (int j = 0; j < 5; ++j)
        {
            const float x = 211.0f + 193.0f * (float) j;
            g.drawLine (x, 647.0f, x, 768.0f);
        }
    }

    if (s)
    {
        const char* captions[] = { "REVERB TYPE", "REVERB LEVEL", "DELAY TYPE", "ECHO LEVEL", "DELAY TIME", "FEEDBACK" };
        for (int j = 0; j < 6; ++j)
            text (g, captions[j], 35.0f + 193.0f * (float) j, 641.0f, 140.0f, 20.0f, 11.0f, pal.ink, true, centred);
    }

    text (g, "A tuned foundation.", 32.0f, 844.0f, 350.0f, 18.0f, 10.0f, pal.muted, false);
    footer (g, pal, "MIDI CHORD enables keyboard control", 871.0f, 281.0f);
}

void SurfacePainter::paintMeters (juce::Graphics& g, const SurfaceFrame& f)
{
    const auto& pal = f.palette;
    const float levels[] = { f.inputMeter, f.outputMeter };
    for (int k = 0; k < 2; ++k)
    {
        const float y = meterY (f.space, k);
        const int lit = surfacePaint::litSegments (levels[k]);
        const auto on = surfacePaint::meterOver (levels[k]) ? pal.accent : pal.ink;
        for (int l = 0; l < surfacePaint::meterSegments; ++l)
        {
            g.setColour (l < lit ? on : pal.rule);
            g.fillRect (952.0f + 8.3f * (float) l, y, 5.5f, 12.0f);
        }
    }
}

void SurfacePainter::mainMovingAfter (juce::Graphics& g, const SurfaceFrame& f)
{
    const auto& pal = f.palette;

    // The wavetable preview overlaps no other item, so its moving parts may follow them all.
    if (! f.space)
        drawItem (g, SurfaceRegions::wavePreview, f, [&] { paintColourPreview (g, f); });

    if (f.lane0.recording || f.lane0.playing)
        drawItem (g, SurfaceRegions::colourLaneBar, f, [&] {
            g.setColour (pal.accent);
            g.fillRect (620.0f, 513.0f, unitPhase (f.lane0.phase) * 94.0f, 2.0f);
        });

    drawItem (g, SurfaceRegions::meters, f, [&] { paintMeters (g, f); });

    if (f.space)
        drawItem (g, SurfaceRegions::spaceReadout, f, [&] {
            const bool flowing = f.inputMeter > 0.001f;
            g.setColour (flowing ? pal.accent : pal.muted);
            g.fillEllipse (919.0f, 458.0f, 6.0f, 6.0f);
            text (g, flowing ? "AUDIO FLOWING" : "WAITING FOR AUDIO", 933.0f, 452.0f, 222.0f, 18.0f, 9.0f, pal.muted, true);
            text (g, surfacePaint::dbfsText (f.outputMeter), 918.0f, 476.0f, 233.0f, 18.0f, 11.0f,
                  surfacePaint::meterOver (f.outputMeter) ? pal.accent : pal.ink, false, right);
        });

    if (f.chop)
        drawItem (g, SurfaceRegions::sliceLine, f, [&] {
            text (g, surfacePaint::sliceText (f.chopStep, f.chopCode), 990.0f, 575.0f, 162.0f, 18.0f, 10.0f,
                  codeColour (f, f.chopCode), true, right);
        });
}

//==================================================================================================
void SurfacePainter::grainsStillTop (juce::Graphics& g, const SurfaceFrame& f)
{
    const auto& pal = f.palette;
    const char* headers[] = { "SOURCE", "TRIGGER", "SAMPLE ROOT", "WINDOW" };
    const float xs[] = { 32.0f, 219.0f, 392.0f, 507.0f };
    for (int i = 0; i < 4; ++i)
        text (g, headers[i], xs[i], 84.0f, 180.0f, 16.0f, 9.0f, pal.muted, true);
    text (g, "64 VOICES", 973.0f, 105.0f, 179.0f, 24.0f, 10.0f, pal.muted, true, right);
    rule (g, pal, 147.0f);
    text (g, "WORLD IN PIECES.", 30.0f, 162.0f, 855.0f, 52.0f, 43.0f, pal.ink, true);
}

void SurfacePainter::grainsMoving (juce::Graphics& g, const SurfaceFrame& f)
{
    wave.paintMarks (g, f, fieldArea(), true);
    grainsMovingOverField (g, f);
}

void SurfacePainter::grainsMovingOverField (juce::Graphics& g, const SurfaceFrame& f)
{
    const auto& pal = f.palette;
    const int active = f.grainDisplay != nullptr ? (int) f.grainDisplay->activeVoices : 0;
    const auto hint = surfacePaint::grainsHint (f.sampleSource, f.sample != nullptr && f.sample->hasSample, active);
    if (hint.isNotEmpty())
        drawItem (g, SurfaceRegions::grainField, f, [&] {
            text (g, hint, 70.0f, 316.0f, 1030.0f, 40.0f, surfacePaint::grainsHintHeight (f.sampleSource), pal.muted, true, centred);
        });

    drawItem (g, SurfaceRegions::particleCount, f, [&] {
        text (g, surfacePaint::particlesText (active), 902.0f, 477.0f, 250.0f, 18.0f, 11.0f, pal.accent, true, right);
    });

    if (f.lane1.recording || f.lane1.playing)
        drawItem (g, SurfaceRegions::grainLaneBar, f, [&] {
            g.setColour (pal.accent);
            g.fillRect (790.0f, 501.0f, unitPhase (f.lane1.phase) * 94.0f, 2.0f);
        });
}

void SurfacePainter::grainsStillBottom (juce::Graphics& g, const SurfaceFrame& f)
{
    const auto& pal = f.palette;
    text (g, "DRAG THE FIELD TO SCAN  /  PITCH, TIME AND SPACE ARE YOURS.", 32.0f, 507.0f, 1120.0f, 19.0f, 10.0f, pal.muted, true);

    g.setColour (pal.panel);
    g.fillRect (0.0f, 537.0f, 1180.0f, 172.0f);
    g.setColour (pal.rule.withAlpha (0.3f));
    for (int j = 0; j < 7; ++j)
    {
        const float x = 160.0f + 144.0f * (float) j;
        g.drawLine (x, 559.0f, x, 691.0f);
    }

    text (g, "Shape time.", 32.0f, 728.0f, 550.0f, 35.0f, 27.0f, pal.ink, true);
    text (g, surfacePaint::grainsSourceLine (f.sampleSource), 32.0f, 767.0f, 1118.0f, 19.0f, 12.0f, pal.muted, false);
    text (g, "MIDI plays your sample. DRONE sustains it.", 32.0f, 797.0f, 385.0f, 55.0f, 10.0f, pal.muted, false);
    footer (g, pal, "PITCH FROM MIDI IN SAMPLE / MIDI MODE", 848.0f, 304.0f);
}

void SurfacePainter::paintGrainsPage (juce::Graphics& g, const SurfaceFrame& f)
{
    grainsStillTop (g, f);
    wave.paintBase (g, f, fieldArea(), true);
    grainsMoving (g, f);
    grainsStillBottom (g, f);
}

void SurfacePainter::paintFigure (juce::Graphics& g, const SurfaceFrame& f)
{
    SurfaceFigure::paintGuide (g, f.palette);
    SurfaceFigure::paintChopDots (g, f);
    figure.paintCurves (g, f);
}

void SurfacePainter::paintWave (juce::Graphics& g, const SurfaceFrame& f, juce::Rectangle<float> area, bool grainField)
{
    wave.paintBase (g, f, area, grainField);
    wave.paintMarks (g, f, area, grainField);
}

//==================================================================================================
bool SurfacePainter::LayerKey::operator== (const LayerKey& o) const noexcept
{
    return palette == o.palette && dark == o.dark && space == o.space && chop == o.chop && grains == o.grains
        && sampleSource == o.sampleSource && scale == o.scale;
}

bool SurfacePainter::layersCurrent (const SurfaceFrame& f, float scale) noexcept
{
    LayerKey k;
    k.palette = f.palette;
    k.dark = f.dark;
    k.space = f.space;
    k.chop = f.chop;
    k.grains = f.grains;
    k.sampleSource = f.grains && f.sampleSource;
    k.scale = scale;

    bool current = keyValid && k == key;
    key = k;
    keyValid = true;

    // The waveform in the layer is the sample overview, unless the page shows no sample curve.
    const bool overviewShown = f.grains ? f.sampleSource : ! f.chop;
    const bool hasOverview = overviewShown && f.sample != nullptr;
    if (hasOverview != shownHasOverview
        || (hasOverview && (std::memcmp (shownOverviewMin, f.sample->overviewMin, sizeof (shownOverviewMin)) != 0
                            || std::memcmp (shownOverviewMax, f.sample->overviewMax, sizeof (shownOverviewMax)) != 0)))
    {
        current = false;
        shownHasOverview = hasOverview;
        if (hasOverview)
        {
            std::memcpy (shownOverviewMin, f.sample->overviewMin, sizeof (shownOverviewMin));
            std::memcpy (shownOverviewMax, f.sample->overviewMax, sizeof (shownOverviewMax));
        }
    }

    return current;
}

void SurfacePainter::renderLayers (const SurfaceFrame& f, float scale)
{
    ++renders;
    const int w = (int) std::ceil (width * scale), h = (int) std::ceil (height * scale);
    // Paper covers every pixel of the lower layer (the fill takes the whole image, as it takes the
    // whole clip when drawn directly), so it needs no alpha and blits as a plain copy.
    if (under.getWidth() != w || under.getHeight() != h)
        under = juce::Image (juce::Image::RGB, w, h, false);

    const auto transform = juce::AffineTransform::scale (scale);
    overArea = (SurfaceFigure::reach() * scale).getSmallestIntegerContainer().getIntersection (under.getBounds());
    {
        juce::Graphics lg (under);
        lg.addTransform (transform);
        paintCommon (lg, f);
        if (f.grains)
        {
            grainsStillTop (lg, f);
            if (fieldBaseIsStill (f))
                wave.paintBase (lg, f, fieldArea(), true);
            grainsStillBottom (lg, f);
        }
        else
            mainStillBefore (lg, f);
    }
    if (f.grains)
        return;

    // What lies after the figure in drawing order goes under it outside the figure's reach, and
    // into the second layer inside it; the two clips split the pixels exactly.
    {
        juce::Graphics lg (under);
        lg.excludeClipRegion (overArea);
        lg.addTransform (transform);
        mainStillAfter (lg, f);
    }
    if (over.getWidth() != overArea.getWidth() || over.getHeight() != overArea.getHeight())
        over = juce::Image (juce::Image::ARGB, juce::jmax (1, overArea.getWidth()), juce::jmax (1, overArea.getHeight()), true);
    else
        over.clear (over.getBounds());
    {
        juce::Graphics og (over);
        og.addTransform (transform.translated ((float) -overArea.getX(), (float) -overArea.getY()));
        mainStillAfter (og, f);
    }
    findOverContent();
}

void SurfacePainter::findOverContent()
{
    // A few captions and rules: blending only the rows that hold any of them spares blending a
    // transparent picture the size of the figure's reach on every frame.
    overContent.clear();
    const juce::Image::BitmapData pixels (over, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < over.getHeight(); ++y)
    {
        int first = -1, last = -1;
        for (int x = 0; x < over.getWidth(); ++x)
            if (reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y))->getAlpha() != 0)
            {
                if (first < 0)
                    first = x;
                last = x;
            }
        if (first >= 0)
            overContent.add ({ first, y, last + 1 - first, 1 });
    }
    overContent.consolidate();
}

void SurfacePainter::paint (juce::Graphics& g, const SurfaceFrame& f, const juce::RectangleList<int>& hiddenAbove)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    paintScale = scale;
    const bool layered = useLayers && std::isfinite (scale) && scale > 0.0f && scale <= largestLayerScale;

    if (! layered)
    {
        paintCommon (g, f);
        if (f.grains)
        {
            paintGrainsPage (g, f);
            return;
        }
        mainStillBefore (g, f);
        mainMovingBefore (g, f);
        SurfaceFigure::paintChopDots (g, f);
        figure.paintCurves (g, f);
        mainStillAfter (g, f);
        mainMovingAfter (g, f);
        return;
    }

    if (! layersCurrent (f, scale))
        renderLayers (f, scale);

    const auto back = juce::AffineTransform::scale (1.0f / scale);
    if (f.grains)
    {
        if (! rasteriseVoices)
        {
            blitPixelForPixel (g, under, back);
            if (! fieldBaseIsStill (f))
                wave.paintBase (g, f, fieldArea(), true);
            grainsMoving (g, f);
            return;
        }
        paintGrainsOverLayers (g, f, scale);
        return;
    }

    // A repaint of other items leaves the figure's pixels as they are: no need to build it.
    const bool figureShown = g.clipRegionIntersects (overArea.toFloat().transformedBy (back).getSmallestIntegerContainer());
    // Only what the clip lets through and no child hides is composed: a repaint of the curves'
    // own reach costs in proportion to it.
    juce::RectangleList<int> parts;
    {
        juce::Graphics::ScopedSaveState saved (g);
        excludeAll (g, hiddenAbove);
        if (figureShown && rasteriseFigure)
            parts = clipPartsWithin (g, overArea, scale);
        blitUnder (g, under, scale, parts);
    }
    mainMovingBefore (g, f);
    if (figureShown)
    {
        juce::Graphics::ScopedSaveState saved (g);
        excludeAll (g, hiddenAbove);
        if (rasteriseFigure)
        {
            if (! parts.isEmpty())
            {
                composeFigure (f, scale, parts);
                for (const auto& part : parts)
                    blitInBands (g, figureImage, part, overArea.getPosition(), scale);
            }
        }
        else
        {
            SurfaceFigure::paintChopDots (g, f);
            figure.paintCurves (g, f);
            blitPixelForPixel (g, over, juce::AffineTransform::translation ((float) overArea.getX(), (float) overArea.getY()).scaled (1.0f / scale));
        }
    }
    mainMovingAfter (g, f);
}

void SurfacePainter::composeFigure (const SurfaceFrame& f, float scale, const juce::RectangleList<int>& parts)
{
    // The figure's reach as the screen will show it, within `parts` (device pixels): the lower
    // layer with the dots, the curves written straight into the pixels, then the upper layer, in
    // the order a direct paint draws them.
    if (figureImage.getWidth() != overArea.getWidth() || figureImage.getHeight() != overArea.getHeight())
        figureImage = juce::Image (juce::Image::RGB, juce::jmax (1, overArea.getWidth()), juce::jmax (1, overArea.getHeight()), false);

    auto local = parts;
    local.offsetAll (-overArea.getPosition());
    for (const auto& part : parts)
        copyFigureBase (f, scale, part);

    // One transform for every part: the curves' pixels then do not depend on which part is drawn.
    const auto toPixels = juce::AffineTransform::scale (scale).translated ((float) -overArea.getX(), (float) -overArea.getY());
    {
        juce::Image::BitmapData pixels (figureImage, juce::Image::BitmapData::readWrite);
        figure.renderCurves (pixels, toPixels, f, local);
    }
    for (const auto& r : overContent)
        for (const auto& part : local)
        {
            const auto visible = r.getIntersection (part);
            if (! visible.isEmpty())
                blendPixelsOver (over, visible, figureImage, visible.getPosition());
        }
}

void SurfacePainter::copyFigureBase (const SurfaceFrame& f, float scale, juce::Rectangle<int> part)
{
    const auto at = part.getPosition() - overArea.getPosition();
    if (! f.chop)
    {
        copyPixels (under, part, figureImage, at);
        return;
    }
    // The dots over the whole reach, with the transform the parts are composed with: their pixels
    // do not depend on which parts a repaint asks for.
    const DotsKey now { renders, f.chopStep, codeColour (f, f.chopCode).getARGB() };
    if (! (now == dottedKey) || dotted.getBounds() != figureImage.getBounds())
    {
        dottedKey = now;
        if (dotted.getBounds() != figureImage.getBounds())
            dotted = juce::Image (juce::Image::RGB, figureImage.getWidth(), figureImage.getHeight(), false);
        copyPixels (under, overArea, dotted, {});
        juce::Graphics dg (dotted);
        dg.addTransform (juce::AffineTransform::scale (scale).translated ((float) -overArea.getX(), (float) -overArea.getY()));
        SurfaceFigure::paintChopDots (dg, f);
    }
    copyPixels (dotted, part - overArea.getPosition(), figureImage, at);
}

void SurfacePainter::paintGrainsOverLayers (juce::Graphics& g, const SurfaceFrame& f, float scale)
{
    const auto field = (fieldArea() * scale).getSmallestIntegerContainer().getIntersection (under.getBounds());
    const auto work = clipPixelsWithin (g, field, scale);
    // The field's picture covers what the clip shows of the field: the layer is not copied there first.
    blitUnder (g, under, scale, work.isEmpty() ? juce::RectangleList<int>() : juce::RectangleList<int> (work));
    if (! work.isEmpty())
    {
        composeField (f, scale, field, work);
        blitPart (g, fieldImage, work, {}, scale);
    }
    grainsMovingOverField (g, f);
}

void SurfacePainter::composeField (const SurfaceFrame& f, float scale, juce::Rectangle<int> field, juce::Rectangle<int> work)
{
    // The field as the screen shows it, within `work` (device pixels): the lower layer, the live
    // waveform when it moves, then the voices and the scan marker, in a direct paint's order.
    // The picture reaches from the surface's origin, though only the field is used: drawn with
    // the very transform of a direct paint, the shapes are cut into the same rows to the last bit.
    if (fieldImage.getWidth() != field.getRight() || fieldImage.getHeight() != field.getBottom())
        fieldImage = juce::Image (juce::Image::RGB, field.getRight(), field.getBottom(), false, juce::SoftwareImageType());

    copyPixels (under, work, fieldImage, work.getPosition());

    const auto toPixels = juce::AffineTransform::scale (scale);
    if (! fieldBaseIsStill (f))
    {
        juce::Graphics fg (fieldImage);
        fg.reduceClipRegion (work);
        fg.addTransform (toPixels);
        wave.paintBase (fg, f, fieldArea(), true);
    }
    wave.paintFieldMarks (fieldImage, work, toPixels, f, fieldArea());
}
