#pragma once

#include "surface/SurfaceFigure.h"
#include "surface/SurfaceFrame.h"
#include "surface/SurfaceLayout.h"
#include "surface/SurfaceWaveView.h"

/** Draws everything of the surface that is not a child control, from one SurfaceFrame.

    What only changes with the palette, the view, the scale or the sample overview (paper, logo,
    rules, headers, headline, captions, panels, footer, the strip's waveform) is drawn once into
    two cached images at the device's pixel scale: one under the centre figure and one, covering
    only the figure's reach, for what lies over it. Each paint then blits them around the parts
    that move (status line, meters, figure, markers, voices, the wavetable preview), which keeps
    the painted result the same as drawing every item in order. A paint clipped to a few items
    builds the figure only when the clip reaches it. */
class SurfacePainter
{
public:
    SurfacePainter();

    /** The whole surface (1180 x 892 units). `hiddenAbove` (units) is what a child paints over
        opaquely right after: neither the layers nor the centre figure are drawn there. */
    void paint (juce::Graphics& g, const SurfaceFrame& frame, const juce::RectangleList<int>& hiddenAbove = {});

    /** The GRAINS page content below the logo and the top rule, uncached. */
    void paintGrainsPage (juce::Graphics& g, const SurfaceFrame& frame);

    /** Guide circle, ticks, chop step dots and the curves. */
    void paintFigure (juce::Graphics& g, const SurfaceFrame& frame);

    /** Sample strip (grainField false) or grain field (true), base and marks. */
    void paintWave (juce::Graphics& g, const SurfaceFrame& frame, juce::Rectangle<float> area, bool grainField);

    /** False draws every item in order on every paint (for comparisons and the benchmark). */
    bool useLayers = true;

    /** With the layers, the curves are written straight into a picture of the figure's reach;
        false strokes them through the framework (the reference they are compared with). */
    bool rasteriseFigure = true;

    /** With the layers, the grain field is composed in a picture of its own with the voices'
        blocks blended straight into it; false draws the voices through the framework. */
    bool rasteriseVoices = true;

    /** How often the cached layers were redrawn. */
    int layerRenders() const noexcept { return renders; }

    /** Physical pixels per unit of the last paint; 0 before the first. */
    float lastPaintScale() const noexcept { return paintScale; }

    static constexpr float width = 1180.0f, height = 892.0f;
    static juce::Rectangle<float> stripArea() noexcept { return surfaceLayout::sampleStrip.toFloat(); }
    static juce::Rectangle<float> fieldArea() noexcept { return surfaceLayout::grainField.toFloat(); }

private:
    void paintCommon (juce::Graphics& g, const SurfaceFrame& frame);

    // Main page in four groups: still items before and after the figure, moving items before
    // and after it. No moving item overlaps a still one that follows it in drawing order.
    void mainStillBefore (juce::Graphics& g, const SurfaceFrame& frame);
    void mainMovingBefore (juce::Graphics& g, const SurfaceFrame& frame);
    void mainStillAfter (juce::Graphics& g, const SurfaceFrame& frame);
    void mainMovingAfter (juce::Graphics& g, const SurfaceFrame& frame);

    void grainsStillTop (juce::Graphics& g, const SurfaceFrame& frame);
    void grainsMoving (juce::Graphics& g, const SurfaceFrame& frame);
    void grainsMovingOverField (juce::Graphics& g, const SurfaceFrame& frame);   // hint, count, lane bar
    void grainsStillBottom (juce::Graphics& g, const SurfaceFrame& frame);

    void paintColourPreviewFrame (juce::Graphics& g, const SurfaceFrame& frame);   // still parts
    void paintColourPreview (juce::Graphics& g, const SurfaceFrame& frame);        // count, cycle, SCAN
    void paintMeters (juce::Graphics& g, const SurfaceFrame& frame);

    struct LayerKey
    {
        QuenraPalette palette;
        bool dark = false, space = false, chop = false, grains = false, sampleSource = false;
        float scale = 0.0f;
        bool operator== (const LayerKey& o) const noexcept;
    };
    bool layersCurrent (const SurfaceFrame& frame, float scale) noexcept;
    void renderLayers (const SurfaceFrame& frame, float scale);
    bool fieldBaseIsStill (const SurfaceFrame& frame) const noexcept { return frame.sampleSource; }
    void composeFigure (const SurfaceFrame& frame, float scale, const juce::RectangleList<int>& parts);
    void copyFigureBase (const SurfaceFrame& frame, float scale, juce::Rectangle<int> part);
    void findOverContent();
    void paintGrainsOverLayers (juce::Graphics& g, const SurfaceFrame& frame, float scale);
    void composeField (const SurfaceFrame& frame, float scale, juce::Rectangle<int> field, juce::Rectangle<int> work);

    SurfaceFigure figure;
    SurfaceWaveView wave;
    juce::Path petals[4], cyclePath, cycleStroke;

    juce::Image under, over, figureImage, fieldImage;
    // The chop view's step dots drawn over the lower layer's part in the figure's reach: they
    // change with the step, far less often than the curves.
    juce::Image dotted;
    struct DotsKey
    {
        int renders = -1, step = 0;
        juce::uint32 colour = 0;
        bool operator== (const DotsKey& o) const noexcept { return renders == o.renders && step == o.step && colour == o.colour; }
    } dottedKey;
    juce::Rectangle<int> overArea;
    juce::RectangleList<int> overContent;   // the pixels of `over` that are not transparent
    LayerKey key;
    bool keyValid = false;
    float shownOverviewMin[SurfaceWaveView::columns] {}, shownOverviewMax[SurfaceWaveView::columns] {};
    bool shownHasOverview = false;
    int renders = 0;
    float paintScale = 0.0f;
};
