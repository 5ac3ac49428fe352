/*
 * Works out which parts of the surface need repainting from one SurfaceFrame to the next. For each
 * item, describe writes everything its pixels depend on into a Key as a run of 32-bit words, and
 * area gives the item's integer box in surface units. update builds the view key and then each
 * item's key, compares each with what it stored last time, and collects both the old and the new
 * box of every item that differs. A changed view key, or the first call, marks the whole surface
 * instead. Keys are swapped rather than copied, so each call reuses the previous call's storage.
 */
#include "surface/SurfaceRegions.h"

#include "dsp/support/Numeric.h"
#include "surface/SurfaceFigure.h"
#include "surface/SurfacePainter.h"

#include <cstring>

namespace
{
// Example: (10.5, 20, 3, 4) expands to x 8.5..15.5 and y 18..26, which becomes the integer box (8,
// 18, 8, 8).
juce::Rectangle<int> around (float x, float y, float w, float h) noexcept
{
    // Two units of margin: antialiased edges and text reach a little past their boxes.
    return juce::Rectangle<float> (x, y, w, h).expanded (2.0f).getSmallestIntegerContainer();
}

juce::Rectangle<int> around (juce::Rectangle<float> r) noexcept
{
    return around (r.getX(), r.getY(), r.getWidth(), r.getHeight());
}

using numeric::finiteOrZero;
} // namespace

//==================================================================================================
void SurfaceRegions::Key::add (float v) noexcept
{
    // The float is kept by its bit pattern, so keys compare bit for bit: 0.0f and -0.0f differ,
    // and a NaN matches only a NaN with the same bits.
    std::uint32_t bits = 0;
    std::memcpy (&bits, &v, sizeof (bits));
    words.push_back (bits);
}

void SurfaceRegions::Key::add (const juce::String& text)
{
    // The length goes first so that strings added one after another cannot match a different split
    // of the same characters, such as "ab","c" against "a","bc".
    words.push_back ((std::uint32_t) text.length());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        words.push_back ((std::uint32_t) p.getAndAdvance());
}

void SurfaceRegions::Key::add (const float* values, int count)
{
    // The flag word tells a missing array apart from one full of zeros; a null array adds nothing
    // after the flag.
    add (values != nullptr);
    if (values == nullptr)
        return;
    // The floats are copied raw, one word per value, after the current end; this relies on a float
    // and a word being the same four bytes.
    const auto first = words.size();
    words.resize (first + (size_t) count);
    std::memcpy (words.data() + first, values, sizeof (float) * (size_t) count);
}

//==================================================================================================
juce::Rectangle<int> SurfaceRegions::area (Item item, const SurfaceFrame& f) noexcept
{
    // Most items return fixed boxes; only the two markers, the meters and the figure depend on the
    // frame.
    switch (item)
    {
        case statusLine:    return around (928.0f, 103.0f, 224.0f, 23.0f);
        case sampleStrip:   return around (SurfacePainter::stripArea());
        case sampleMarker:
        {
            const auto strip = SurfacePainter::stripArea();
            // The marker sits at a fraction of the strip's width: the space start in the space
            // view, otherwise the layer position. For a 400-wide strip at x 100 and a value of
            // 0.25, the 2-unit box is centred on x 200 and then clipped to the strip's own box.
            const float x = strip.getX() + strip.getWidth() * surfacePaint::unitValue (f.space ? f.spaceStart : f.layerPosition);
            return around (x - 1.0f, strip.getY(), 2.0f, strip.getHeight()).getIntersection (around (strip));
        }
        case figure:        return figureArea (f);
        case colourLaneBar: return around (620.0f, 513.0f, 94.0f, 2.0f);
        case wavePreview:   return around (915.0f, 344.0f, 237.0f, 107.0f);
        // The meters' box moves with f.space, but f.space is also in the view key, so switching it
        // already repaints everything.
        case meters:        return f.space ? around (916.0f, 370.0f, 236.0f, 50.0f) : around (916.0f, 468.0f, 236.0f, 36.0f);
        case spaceReadout:  return around (918.0f, 452.0f, 237.0f, 42.0f);
        case sliceLine:     return around (990.0f, 575.0f, 162.0f, 18.0f);
        case grainField:    return around (SurfacePainter::fieldArea());
        case scanMarker:
        {
            // The line and the triangle over its top, 12 wide.
            const auto field = SurfacePainter::fieldArea();
            const float x = field.getX() + field.getWidth() * scanPosition (f);
            return around (x - 6.0f, field.getY(), 12.0f, field.getHeight()).getIntersection (around (field));
        }
        case particleCount: return around (902.0f, 477.0f, 250.0f, 18.0f);
        case grainLaneBar:  return around (790.0f, 501.0f, 94.0f, 2.0f);
        // numItems is a count rather than an item, so it gets an empty box.
        case numItems:      break;
    }
    return {};
}

juce::Rectangle<int> SurfaceRegions::figureArea (const SurfaceFrame& f) noexcept
{
    // The curves' radius is at most the sum of its terms' magnitudes, as the lobe cosine, the
    // fracture and kick terms and the angles all stay within one; the chop dots lie at 180..187.5.
    const auto p = surfacePaint::figureParameters (f.figure);
    // Example: a swing of 10, a base radius of 120, lobes of 20 and every other term 0 give a
    // radius of 150, so the box spans x 516..816 before the margin.
    const float radius = std::abs (p.swing) + std::abs (p.baseRadius) + std::abs (p.space * p.echoOffset)
                       + std::abs (p.lobeDepth + p.space * p.washDepth) + std::abs (p.shake) + std::abs (p.kick);
    // With a radius of 150, a squash of 1 and no wobble or offset, this gives 0.96 * 150 = 144.
    const float halfHeight = std::abs (p.squash) * (0.96f * radius + 0.65f * (std::abs (p.wobble) + std::abs (p.verticalOffset)));
    auto bounds = juce::Rectangle<float> (666.0f - radius, 334.0f - halfHeight, 2.0f * radius, 2.0f * halfHeight)
                      .expanded (2.0f);   // half the widest stroke and its antialiased edge
    if (f.chop)
        bounds = bounds.getUnion ({ 666.0f - 188.0f, 334.0f - 188.0f, 376.0f, 376.0f });
    // A non-finite parameter makes the bounds meaningless, so the figure's whole reach is used;
    // otherwise the box is clipped to that reach.
    if (! (std::isfinite (bounds.getWidth()) && std::isfinite (bounds.getHeight())))
        return around (SurfaceFigure::reach());
    return around (bounds).getIntersection (around (SurfaceFigure::reach()));
}

void SurfaceRegions::describeLaneBar (const GestureRecorder::LaneStatus& lane, Key& key)
{
    // The bar shows while the lane records or plays, as long as its phase.
    const bool shown = lane.recording || lane.playing;
    // Only the flag is written for a hidden bar, so changes in its phase do not count while it is
    // hidden.
    key.add (shown);
    if (shown)
        key.add (surfacePaint::unitValue (lane.phase));
}

float SurfaceRegions::scanPosition (const SurfaceFrame& f) noexcept
{
    // The same position feeds both the marker's box and its key, so the change test and the
    // repainted area agree. A missing grain display passes 0 as its scan position.
    const bool laneActive = f.lane1.playing || f.lane1.recording;
    return surfacePaint::scanMarkerPosition (laneActive, f.lane1.value, f.grainEnabled,
                                             f.grainDisplay != nullptr ? f.grainDisplay->scanPosition : 0.0f, f.grainPosition);
}

//==================================================================================================
void SurfaceRegions::describeView (const SurfaceFrame& f, Key& key)
{
    // Any difference in these words makes update repaint the whole surface rather than single
    // items.
    for (auto c : { f.palette.paper, f.palette.ink, f.palette.muted, f.palette.rule, f.palette.highlight,
                    f.palette.accent, f.palette.panel })
        key.add (c);
    key.add (f.dark);
    key.add (f.space);
    key.add (f.chop);
    key.add (f.grains);
    // The GRAINS page's still text names the source.
    key.add (f.grains && f.sampleSource);
}

void SurfaceRegions::describe (Item item, const SurfaceFrame& f, Key& key)
{
    // The key passed in may still hold an older description after update's swap, so it is cleared
    // first.
    key.clear();
    // Each page describes only its own items. The other page's items keep an empty key, and a page
    // switch is already caught by the view key.
    if (f.grains)
        describeGrainsItem (item, f, key);
    else
        describeMainItem (item, f, key);
}

void SurfaceRegions::describeMainItem (Item item, const SurfaceFrame& f, Key& key)
{
    switch (item)
    {
        case statusLine:
            key.add (surfacePaint::statusText (f.status));
            break;

        case sampleStrip:
            // In the chop view, or without a sample, the key stays empty; otherwise a new overview
            // repaints the strip.
            if (f.chop || f.sample == nullptr)
                break;
            key.add (f.sample->overviewMin, SurfaceWaveView::columns);
            key.add (f.sample->overviewMax, SurfaceWaveView::columns);
            break;

        case sampleMarker:
            if (f.chop || f.sample == nullptr || ! f.sample->hasSample)
                break;
            key.add (surfacePaint::unitValue (f.space ? f.spaceStart : f.layerPosition));
            break;

        // Every figure input is keyed. The chop step and code are added only in the chop view,
        // where the step dots depend on them.
        case figure:
        {
            const auto& in = f.figure;
            for (float v : { in.colour, in.space, in.morph, in.envelope, in.phase, in.prism, in.fracture,
                             in.reverbLevel, in.echoLevel, in.flash })
                key.add (v);
            key.add (in.chop);
            key.add (in.code);
            if (f.chop)
            {
                key.add (f.chopStep);
                key.add (f.chopCode);
            }
            break;
        }

        case colourLaneBar:
            describeLaneBar (f.lane0, key);
            break;

        case wavePreview:
            if (f.space)
                break;
            key.add (f.frameCount);
            // The 129 samples read indices 0, 8, ..., 1016, and k = 128 wraps back to index 0.
            // Without a cycle, each sample is 0.
            for (int k = 0; k <= 128; ++k)
                key.add (f.colorCycle != nullptr ? surfacePaint::unitValue (f.colorCycle[(8 * k) % 1024]) : 0.0f);
            break;

        case meters:
            for (float level : { f.inputMeter, f.outputMeter })
            {
                // Only the lit-segment count and the over flag are keyed, so a level change that
                // lights no new segment repaints nothing.
                key.add (surfacePaint::litSegments (level));
                key.add (surfacePaint::meterOver (level));
            }
            break;

        case spaceReadout:
            if (! f.space)
                break;
            // The input counts only as above or below 0.001; the output counts by its dBFS text
            // and its over flag.
            key.add (f.inputMeter > 0.001f);
            key.add (surfacePaint::dbfsText (f.outputMeter));
            key.add (surfacePaint::meterOver (f.outputMeter));
            break;

        case sliceLine:
            if (! f.chop)
                break;
            key.add (surfacePaint::sliceText (f.chopStep, f.chopCode));
            key.add (f.chopCode);
            break;

        // Grain items keep an empty key on the main page.
        case grainField:
        case scanMarker:
        case particleCount:
        case grainLaneBar:
        case numItems:
            break;
    }
}

void SurfaceRegions::describeGrainsItem (Item item, const SurfaceFrame& f, Key& key)
{
    const auto* d = f.grainDisplay;
    // Without a grain display, the active voice count is 0.
    const int active = d != nullptr ? (int) d->activeVoices : 0;

    switch (item)
    {
        case grainField:
        {
            const float* minima = nullptr;
            const float* maxima = nullptr;
            // sourceCurves fills the two pointers; a null one adds only its flag word.
            SurfaceWaveView::sourceCurves (f, true, minima, maxima);
            key.add (minima, SurfaceWaveView::columns);
            key.add (maxima, SurfaceWaveView::columns);

            const bool hasSample = f.sample != nullptr && f.sample->hasSample;
            key.add (surfacePaint::grainsHint (f.sampleSource, hasSample, active));

            if (d != nullptr)
            {
                const double seconds = surfacePaint::grainSourceSeconds (f.sampleSource, f.sample != nullptr ? f.sample->durationSeconds : 0.0);
                // The block width depends on the field width, the grain size and the source
                // length, so a change in any of them repaints the field.
                key.add (surfacePaint::voiceBlockWidth (SurfacePainter::fieldArea().getWidth(), f.grainSizeMs, seconds));
                for (int v = 0; v < GrainEngine::numVoices; ++v)
                {
                    // Voices at or below 0.0001, or with a NaN level, are skipped. The index comes
                    // before each kept voice, so a voice falling silent still changes the key.
                    if (! (d->voiceLevel[v] > 0.0001f))
                        continue;
                    key.add (v);
                    key.add (finiteOrZero (d->voicePosition[v]));
                    key.add (finiteOrZero (d->voiceProgress[v]));
                }
            }

            break;
        }

        case scanMarker:
            key.add (scanPosition (f));
            break;

        case particleCount:
            key.add (surfacePaint::particlesText (active));
            break;

        case grainLaneBar:
            describeLaneBar (f.lane1, key);
            break;

        // Main-page items keep an empty key on the GRAINS page.
        default:
            break;
    }
}

//==================================================================================================
SurfaceRegions::Changes SurfaceRegions::update (const SurfaceFrame& frame)
{
    Changes changes;

    // The view key is built in nextKey and swapped into shownView, which leaves the old view key
    // in nextKey for describe to reuse.
    nextKey.clear();
    describeView (frame, nextKey);
    // Before the first call nothing has been shown, so the whole surface counts as changed.
    changes.whole = ! primed || nextKey != shownView;
    std::swap (shownView, nextKey);

    for (int i = 0; i < numItems; ++i)
    {
        const auto item = (Item) i;
        describe (item, frame, nextKey);
        if (nextKey != shown[(size_t) i])
        {
            // Where it was and where it is now: a moving marker leaves its old place too.
            const auto now = area (item, frame);
            // On a whole repaint the boxes are not collected, but the stored keys and areas are
            // still updated so that the next frame compares against this one.
            if (! changes.whole)
            {
                // The boxes are added as they are, without being merged or split into disjoint
                // pieces, so they may overlap.
                changes.areas.addWithoutMerging (shownAreas[(size_t) i]);
                changes.areas.addWithoutMerging (now);
            }
            shownAreas[(size_t) i] = now;
            std::swap (shown[(size_t) i], nextKey);
        }
    }

    // Every later call compares against what this call stored.
    primed = true;
    return changes;
}
