/*
 * Draws the two waveform views in two layers: a base of panel, grain-field grid, centre line and
 * min/max waveform, and marks of grain voices and scan marker, or of the sample position line.
 * sourceCurves chooses which 512-column curves feed the base: the live capture curves for a grain
 * field without a sample source, the sample overview otherwise. The stroked waveform outline is
 * kept between paints, and strokeIsFor rebuilds it only when the curves, area, mode or pixel scale
 * differ. paintFieldMarks draws the same grain-field marks into an RGB picture, blending voice
 * blocks and lines through BlockFill and drawing dots and the scan marker through a Graphics on
 * that picture.
 */
#include "surface/SurfaceWaveView.h"

#include "dsp/support/Numeric.h"
#include <cmath>
#include <cstring>

// Both sources must supply exactly `columns` floats per curve, because paintBase reads that many
// and strokeIsFor copies that many into its key.
static_assert (prism::DecodedSample::overviewSize == SurfaceWaveView::columns, "sample overview is 512 columns");
static_assert (GrainEngine::displayColumns == SurfaceWaveView::columns, "live capture curves are 512 columns");

namespace
{
// Rejects NaN or infinite coordinates and zero or negative sizes, so that neither paint path
// builds paths or clips from a degenerate area.
bool drawable (juce::Rectangle<float> area) noexcept
{
    return std::isfinite (area.getX()) && std::isfinite (area.getY()) && std::isfinite (area.getWidth())
        && std::isfinite (area.getHeight()) && area.getWidth() > 0.0f && area.getHeight() > 0.0f;
}

using numeric::finiteOrZero;

// Rounds to the nearest pixel; paintFieldMarks derives its clip from the same rounding so both
// paths clip alike.
void clipTo (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.reduceClipRegion (area.toNearestInt());
}
} // namespace

SurfaceWaveView::SurfaceWaveView()
{
    // Space is reserved from the column count, since the outline is rebuilt with the same number
    // of segments each time.
    wavePath.preallocateSpace (columns * 6 + 8);
    strokePath.preallocateSpace (columns * 16 + 64);
    blockShape.preallocateSpace (64);
    lineShape.preallocateSpace (32);
}

void SurfaceWaveView::sourceCurves (const SurfaceFrame& frame, bool grainField, const float*& minima, const float*& maxima)
{
    minima = maxima = nullptr;
    // A grain field over a sample source falls through to the sample overview, as does the sample
    // strip. A missing grain display or sample leaves both pointers null.
    if (grainField && ! frame.sampleSource)
    {
        if (frame.grainDisplay != nullptr)
        {
            minima = frame.grainDisplay->liveMin;
            maxima = frame.grainDisplay->liveMax;
        }
    }
    else if (frame.sample != nullptr)
    {
        minima = frame.sample->overviewMin;
        maxima = frame.sample->overviewMax;
    }
}

void SurfaceWaveView::paintBase (juce::Graphics& g, const SurfaceFrame& frame, juce::Rectangle<float> area, bool grainField)
{
    if (! drawable (area))
        return;
    const auto& pal = frame.palette;
    const float left = area.getX(), top = area.getY(), width = area.getWidth(), height = area.getHeight();
    const float mid = top + height / 2.0f;

    const float* minima = nullptr;
    const float* maxima = nullptr;
    sourceCurves (frame, grainField, minima, maxima);
    // Scale is height * 0.45 / peak, so the loudest value reaches 45% of the height from the
    // centre. With height 100 and peak 0.5 the scale is 90, and a value of 0.5 sits 45 units above
    // mid. Without curves the 0.15 fallback scales only zeros.
    const float peak = minima != nullptr ? surfacePaint::wavePeak (minima, maxima, columns) : 0.15f;

    g.setColour (pal.rule.withAlpha (0.3f));
    g.fillRoundedRectangle (area, 4.0f);

    // The rounded background is filled before clipping. The saved state restores the caller's clip
    // when the method returns.
    juce::Graphics::ScopedSaveState saved (g);
    clipTo (g, area);

    if (grainField)
    {
        for (int i = 1; i < 16; ++i)
        {
            const float x = left + width * (float) i / 16.0f;
            g.setColour (pal.rule.withAlpha (i % 4 == 0 ? 0.8f : 0.32f));
            g.drawLine (x, top, x, top + height);
        }
    }

    g.setColour (pal.muted.withAlpha (0.35f));
    g.drawLine (left, mid, left + width, mid);

    // Stroking the 512 columns is the costly part: the outline is kept while nothing it is made
    // from changes, so a paint clipped to a marker or a voice does not stroke again.
    const float accuracy = g.getInternalContext().getPhysicalPixelScaleFactor();
    // accuracy is the physical pixel scale, so a change of display scale strokes again at the new
    // resolution.
    if (! strokeIsFor (minima, maxima, area, grainField, accuracy))
    {
        wavePath.clear();
        const float scale = height * 0.45f / peak;
        for (int i = 0; i < columns; ++i)
        {
            // Columns span columns - 1 intervals, so column 0 sits on the left edge and column 511
            // on the right edge.
            const float x = left + width * (float) i / (float) (columns - 1);
            const float hi = minima != nullptr ? finiteOrZero (maxima[i]) : 0.0f;
            const float lo = minima != nullptr ? finiteOrZero (minima[i]) : 0.0f;
            const float yMax = mid - hi * scale;
            const float yMin = mid - lo * scale;
            wavePath.startNewSubPath (x, yMax);
            // Each column is a vertical segment from max down to min, because y grows downward.
            // The 0.4 minimum keeps a flat column visible as a short tick.
            wavePath.lineTo (x, juce::jmax (yMin, yMax + 0.4f));
        }

        const juce::PathStrokeType stroke (grainField ? 1.3f : 0.8f);
        // strokePath is filled below whether it was rebuilt here or kept from an earlier paint.
        stroke.createStrokedPath (strokePath, wavePath, {}, accuracy);
    }
    g.setColour (pal.ink.withAlpha (grainField ? 0.75f : 0.65f));
    g.fillPath (strokePath);
}

bool SurfaceWaveView::strokeIsFor (const float* minima, const float* maxima, juce::Rectangle<float> area,
                                   bool grainField, float accuracy)
{
    // The StrokeKey constructor zeroes every byte, so the curve arrays stay zero when there are no
    // curves and the byte comparison sees only set values.
    StrokeKey key;
    key.area = area;
    key.grainField = grainField;
    key.accuracy = accuracy;
    key.hasCurves = minima != nullptr;
    if (key.hasCurves)
    {
        std::memcpy (key.minima, minima, sizeof (key.minima));
        std::memcpy (key.maxima, maxima, sizeof (key.maxima));
    }
    // The first call returns false. Every call stores its key, so the next call compares against
    // these inputs.
    const bool same = strokeValid && std::memcmp (&key, &strokeKey, sizeof (key)) == 0;
    std::memcpy (&strokeKey, &key, sizeof (key));
    strokeValid = true;
    return same;
}

SurfaceWaveView::VoiceMark SurfaceWaveView::voiceMark (const SurfaceFrame& frame, juce::Rectangle<float> area, int voice)
{
    // d is dereferenced without a check; both callers test grainDisplay first.
    const auto* d = frame.grainDisplay;
    const float left = area.getX(), top = area.getY(), width = area.getWidth(), height = area.getHeight();
    const float mid = top + height / 2.0f;
    const double seconds = surfacePaint::grainSourceSeconds (frame.sampleSource,
                                                             frame.sample != nullptr ? frame.sample->durationSeconds : 0.0);
    const float block = surfacePaint::voiceBlockWidth (width, frame.grainSizeMs, seconds);
    const float position = finiteOrZero (d->voicePosition[voice]);
    const float progress = finiteOrZero (d->voiceProgress[voice]);
    const float x = left + width * position;
    // env is sin(pi * progress): 0 at the start and end of a grain and 1 at progress 0.5. It sets
    // the block alpha between 0.07 and 0.27 and the line alpha between 0.3 and 0.9.
    const float env = std::sin (juce::MathConstants<float>::pi * progress);
    const auto& accent = frame.palette.accent;

    VoiceMark m;
    m.block = { x - block / 2.0f, top + 12.0f, block, height - 24.0f };
    m.blockColour = accent.withAlpha (juce::jlimit (0.0f, 1.0f, 0.07f + 0.2f * env));
    m.line = { x, top + 12.0f, x, top + height - 12.0f };
    m.lineColour = accent.withAlpha (juce::jlimit (0.0f, 1.0f, 0.3f + 0.6f * env));
    // The dot travels from 0.275 * height above mid at progress 0 to the same distance below at
    // progress 1. With height 200 and progress 0, its centre is 55 units above mid.
    m.dot = { x - 3.0f, mid - 3.0f + 0.55f * height * (progress - 0.5f), 6.0f, 6.0f };
    return m;
}

bool SurfaceWaveView::voiceShown (const SurfaceFrame& frame, int voice) noexcept
{
    // Voices at or below this level are not drawn. The caller must ensure grainDisplay is
    // non-null.
    return frame.grainDisplay->voiceLevel[voice] > 0.0001f;
}

void SurfaceWaveView::paintScanMarker (juce::Graphics& g, const SurfaceFrame& frame, juce::Rectangle<float> area)
{
    const bool laneActive = frame.lane1.playing || frame.lane1.recording;
    // Without a grain display the live scan reads as 0, and surfacePaint::scanMarkerPosition
    // chooses between lane, live scan and grain position.
    const float scan = frame.grainDisplay != nullptr ? frame.grainDisplay->scanPosition : 0.0f;
    const float position = surfacePaint::scanMarkerPosition (laneActive, frame.lane1.value, frame.grainEnabled,
                                                             scan, frame.grainPosition);
    const float x = area.getX() + area.getWidth() * position, top = area.getY();
    g.setColour (frame.palette.accent);
    g.drawLine (x, top, x, top + area.getHeight(), 2.0f);
    triangle.clear();
    // Builds a downward triangle 12 units wide and 8 tall on the area's top edge, above the marker
    // line.
    triangle.addTriangle (x - 6.0f, top, x + 6.0f, top, x, top + 8.0f);
    g.fillPath (triangle);
}

void SurfaceWaveView::paintMarks (juce::Graphics& g, const SurfaceFrame& frame, juce::Rectangle<float> area, bool grainField)
{
    if (! drawable (area))
        return;

    juce::Graphics::ScopedSaveState saved (g);
    clipTo (g, area);

    // Voices are drawn in index order as block, line, then dot, and the scan marker is drawn last
    // so it sits on top. The sample strip draws its line only when a sample is loaded.
    if (grainField)
    {
        if (frame.grainDisplay != nullptr)
            for (int v = 0; v < GrainEngine::numVoices; ++v)
            {
                if (! voiceShown (frame, v))
                    continue;
                const auto m = voiceMark (frame, area, v);
                g.setColour (m.blockColour);
                g.fillRoundedRectangle (m.block, cornerSize);
                g.setColour (m.lineColour);
                g.drawLine (m.line);
                g.setColour (frame.palette.highlight);
                g.fillEllipse (m.dot);
            }
        paintScanMarker (g, frame, area);
    }
    else if (frame.sample != nullptr && frame.sample->hasSample)
    {
        // In space mode the line follows spaceStart, otherwise layerPosition, mapped by unitValue
        // onto the strip's width.
        const float value = surfacePaint::unitValue (frame.space ? frame.spaceStart : frame.layerPosition);
        const float x = area.getX() + area.getWidth() * value;
        g.setColour (frame.palette.accent);
        g.drawLine (x, area.getY(), x, area.getBottom(), 2.0f);
    }
}

void SurfaceWaveView::paintFieldMarks (juce::Image& picture, juce::Rectangle<int> window, const juce::AffineTransform& toPixels,
                                       const SurfaceFrame& frame, juce::Rectangle<float> area)
{
    if (! drawable (area))
        return;

    // The clip the framework's path draws through, in the picture's pixels.
    const auto clip = area.toNearestInt().toFloat().transformedBy (toPixels).getSmallestIntegerContainer()
                          .getIntersection (picture.getBounds());
    // Only pixels inside both the caller's window and the path clip can change; an empty overlap
    // draws nothing.
    window = window.getIntersection (clip);
    if (window.isEmpty())
        return;

    juce::Graphics g (picture);
    // After this clip and transform the dots and scan marker use surface units, like paintMarks.
    g.reduceClipRegion (window);
    g.addTransform (toPixels);

    if (frame.grainDisplay != nullptr)
    {
        // The picture's pixels are written between the framework's dots: a software image draws
        // at once, so both see the same pixels in the same order.
        juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readWrite);
        for (int v = 0; v < GrainEngine::numVoices; ++v)
        {
            if (! voiceShown (frame, v))
                continue;
            const auto m = voiceMark (frame, area, v);
            blockShape.clear();
            blockShape.addRoundedRectangle (m.block, cornerSize);
            // Voices are processed in the same block, line, dot order as paintMarks, so
            // overlapping voices blend in the same sequence.
            blocks.fill (pixels, clip, window, blockShape, toPixels, m.block.getY() + cornerSize,
                         m.block.getBottom() - cornerSize, m.blockColour);
            lineShape.clear();
            lineShape.addLineSegment (m.line, 1.0f);
            blocks.fill (pixels, clip, window, lineShape, toPixels, m.line.getStartY(), m.line.getEndY(), m.lineColour);
            g.setColour (frame.palette.highlight);
            g.fillEllipse (m.dot);
        }
    }
    // The scan marker is drawn even when there is no grain display, as in paintMarks.
    paintScanMarker (g, frame, area);
}
