/*
 * Draws a waveform strip in two layers. paintBase fills the background, an optional beat grid and
 * the centre rule, then fills a stroked outline of min/max columns. paintMarks lays markers over
 * it: a scan or position line, and for the grain field one block per sounding voice. sourceCurves
 * takes the curves either from the live grain display or from the loaded sample's overview. The
 * stroked outline is kept in strokePath and rebuilt only when strokeIsFor reports that its inputs
 * changed. Both paints return at once for an unusable area and clip their drawing to it.
 */
#include "SurfaceWaveView.h"

#include <cmath>
#include <cstring>

// Both curve sources must hold exactly `columns` values, because the column loop in paintBase and
// the fixed-size copies in strokeIsFor read that many entries.
static_assert (prism::DecodedSample::overviewSize == SurfaceWaveView::columns, "sample overview is 512 columns");
static_assert (GrainEngine::displayColumns == SurfaceWaveView::columns, "live capture curves are 512 columns");

namespace
{
// Rejects an area with any NaN or infinite coordinate, or with a zero or negative size, so no path
// or clip is ever built from bounds like these.
bool drawable (juce::Rectangle<float> area) noexcept
{
    return std::isfinite (area.getX()) && std::isfinite (area.getY()) && std::isfinite (area.getWidth())
        && std::isfinite (area.getHeight()) && area.getWidth() > 0.0f && area.getHeight() > 0.0f;
}

// A non-finite curve value draws at the centre line instead of putting NaN into the path.
float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }

void clipTo (juce::Graphics& g, juce::Rectangle<float> area)
{
    // The clip region is integer-based, so the area is rounded to whole pixels; the caller's
    // ScopedSaveState takes the clip off again.
    g.reduceClipRegion (area.toNearestInt());
}
} // namespace

SurfaceWaveView::SurfaceWaveView()
{
    // Both paths are sized from the column count, so rebuilding them for every column does not
    // grow them again on each rebuild.
    wavePath.preallocateSpace (columns * 6 + 8);
    strokePath.preallocateSpace (columns * 16 + 64);
}

void SurfaceWaveView::sourceCurves (const SurfaceFrame& frame, bool grainField, const float*& minima, const float*& maxima)
{
    // Null on both outputs means there are no curves; paintBase then draws a flat outline.
    minima = maxima = nullptr;
    // The live capture is used only for a grain field whose source is not the sample. A
    // sample-sourced grain field reads the sample overview like the plain view does.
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
    // The peak sets the vertical scale; without curves, a fixed fallback keeps the divisor
    // non-zero.
    const float peak = minima != nullptr ? surfacePaint::wavePeak (minima, maxima, columns) : 0.15f;

    g.setColour (pal.rule.withAlpha (0.3f));
    g.fillRoundedRectangle (area, 4.0f);

    // The background above is drawn before the clip; the grid, rule and outline are clipped, and
    // the state is restored when the function returns.
    juce::Graphics::ScopedSaveState saved (g);
    clipTo (g, area);

    if (grainField)
    {
        // Fifteen lines split the width into sixteenths; i = 4, 8 and 12 are drawn brighter and
        // mark the quarters.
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
    // strokeIsFor both compares and stores the key, so it must run exactly once per paint.
    if (! strokeIsFor (minima, maxima, area, grainField, accuracy))
    {
        wavePath.clear();
        // Maps the peak to 45% of the height. For example, a height of 100 and a peak of 0.5 give
        // a scale of 90, so a column at the peak reaches 45 px above mid.
        const float scale = height * 0.45f / peak;
        for (int i = 0; i < columns; ++i)
        {
            // Dividing by columns - 1 puts column 0 on the left edge and the last column on the
            // right edge.
            const float x = left + width * (float) i / (float) (columns - 1);
            const float hi = minima != nullptr ? finiteOrZero (maxima[i]) : 0.0f;
            const float lo = minima != nullptr ? finiteOrZero (minima[i]) : 0.0f;
            const float yMax = mid - hi * scale;
            const float yMin = mid - lo * scale;
            wavePath.startNewSubPath (x, yMax);
            // Screen y grows downward, so yMin lies below yMax. The 0.4 px floor keeps a silent
            // column visible as a short tick.
            wavePath.lineTo (x, juce::jmax (yMin, yMax + 0.4f));
        }

        const juce::PathStrokeType stroke (grainField ? 1.3f : 0.8f);
        // The outline is turned into a fill path once, so a cached paint only fills it.
        stroke.createStrokedPath (strokePath, wavePath, {}, accuracy);
    }
    g.setColour (pal.ink.withAlpha (grainField ? 0.75f : 0.65f));
    g.fillPath (strokePath);
}

// Fills a key with everything the outline is built from, including full copies of both curves. It
// compares that key byte for byte with the stored one and then stores it. It returns true only
// when an earlier key exists and matches.
bool SurfaceWaveView::strokeIsFor (const float* minima, const float* maxima, juce::Rectangle<float> area,
                                   bool grainField, float accuracy)
{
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
    // strokeValid is false until the first call, which forces the first build.
    const bool same = strokeValid && std::memcmp (&key, &strokeKey, sizeof (key)) == 0;
    std::memcpy (&strokeKey, &key, sizeof (key));
    strokeValid = true;
    return same;
}

void SurfaceWaveView::paintMarks (juce::Graphics& g, const SurfaceFrame& frame, juce::Rectangle<float> area, bool grainField)
{
    if (! drawable (area))
        return;
    const auto& pal = frame.palette;
    const float left = area.getX(), top = area.getY(), width = area.getWidth(), height = area.getHeight();
    const float mid = top + height / 2.0f;

    juce::Graphics::ScopedSaveState saved (g);
    clipTo (g, area);

    if (grainField)
    {
        if (const auto* d = frame.grainDisplay)
        {
            // Sets the width of a voice block from the grain size and the source length; the
            // sample duration counts as zero when no sample is present.
            const double seconds = surfacePaint::grainSourceSeconds (
                frame.sampleSource, frame.sample != nullptr ? frame.sample->durationSeconds : 0.0);
            const float block = surfacePaint::voiceBlockWidth (width, frame.grainSizeMs, seconds);
            for (int v = 0; v < GrainEngine::numVoices; ++v)
            {
                // Written as a negated comparison, so a NaN level is skipped along with silent
                // voices.
                if (! (d->voiceLevel[v] > 0.0001f))
                    continue;
                const float position = finiteOrZero (d->voicePosition[v]);
                const float progress = finiteOrZero (d->voiceProgress[v]);
                const float x = left + width * position;
                // The envelope rises from 0 to 1 and back as progress goes from 0 through 0.5 to
                // 1. At progress 0.5 the block alpha is 0.27 and the line alpha is 0.9.
                const float env = std::sin (juce::MathConstants<float>::pi * progress);
                g.setColour (pal.accent.withAlpha (juce::jlimit (0.0f, 1.0f, 0.07f + 0.2f * env)));
                g.fillRoundedRectangle (x - block / 2.0f, top + 12.0f, block, height - 24.0f, 3.0f);
                g.setColour (pal.accent.withAlpha (juce::jlimit (0.0f, 1.0f, 0.3f + 0.6f * env)));
                g.drawLine (x, top + 12.0f, x, top + height - 12.0f);
                g.setColour (pal.highlight);
                // The dot moves down as progress advances: at progress 0 it sits 0.275 × height
                // above mid, and at progress 1 it sits the same distance below.
                g.fillEllipse (x - 3.0f, mid - 3.0f + 0.55f * height * (progress - 0.5f), 6.0f, 6.0f);
            }
        }

        const bool laneActive = frame.lane1.playing || frame.lane1.recording;
        const float scan = frame.grainDisplay != nullptr ? frame.grainDisplay->scanPosition : 0.0f;
        // The position comes from the lane value, the grain scan or the grain position setting,
        // depending on lane and grain activity.
        const float position = surfacePaint::scanMarkerPosition (laneActive, frame.lane1.value, frame.grainEnabled,
                                                                 scan, frame.grainPosition);
        const float x = left + width * position;
        g.setColour (pal.accent);
        g.drawLine (x, top, x, top + height, 2.0f);
        triangle.clear();
        // A downward triangle 12 px wide and 8 px tall hangs from the top edge at the marker.
        triangle.addTriangle (x - 6.0f, top, x + 6.0f, top, x, top + 8.0f);
        g.fillPath (triangle);
    }
    else if (frame.sample != nullptr && frame.sample->hasSample)
    {
        // In space mode the marker shows spaceStart, otherwise layerPosition; unitValue brings it
        // into the 0..1 range used for x.
        const float value = surfacePaint::unitValue (frame.space ? frame.spaceStart : frame.layerPosition);
        const float x = left + width * value;
        g.setColour (pal.accent);
        g.drawLine (x, top, x, top + height, 2.0f);
    }
}
