#pragma once

#include "render/BlockFill.h"
#include "surface/SurfaceFrame.h"

#include <cstring>

/** The two waveform views of the surface: the sample strip (min/max overview of the current
    sample with its position marker) and the grain field of the GRAINS page (the same waveform
    under the grain voices and the scan marker).

    Each view is drawn in two parts so the part that only changes with the source can be cached:
    the base (panel, grid, centre line, waveform) and the marks (voices, scan or position marker).
    Both parts clip to the area themselves. */
class SurfaceWaveView
{
public:
    SurfaceWaveView();

    /** Minima and maxima the view draws: the sample overview, or the live capture curves for a
        grain field over the live input. Null pointers when the frame holds no such source. */
    static void sourceCurves (const SurfaceFrame& frame, bool grainField, const float*& minima, const float*& maxima);

    /** The base depends only on the source curves, the palette and the area. */
    void paintBase (juce::Graphics& g, const SurfaceFrame& frame, juce::Rectangle<float> area, bool grainField);
    void paintMarks (juce::Graphics& g, const SurfaceFrame& frame, juce::Rectangle<float> area, bool grainField);

    /** The grain field's marks written into a picture whose pixels `toPixels` maps the surface to,
        within `window` (picture pixels): the same pixels paintMarks draws over the picture, with
        the voices' blocks and lines blended straight into it. The picture must be RGB. */
    void paintFieldMarks (juce::Image& picture, juce::Rectangle<int> window, const juce::AffineTransform& toPixels,
                          const SurfaceFrame& frame, juce::Rectangle<float> area);

    static constexpr int columns = 512;

private:
    /** One grain voice as drawn, in order: the block, the line over it, the dot over both. */
    struct VoiceMark
    {
        juce::Rectangle<float> block, dot;
        juce::Line<float> line;
        juce::Colour blockColour, lineColour;
    };
    static VoiceMark voiceMark (const SurfaceFrame& frame, juce::Rectangle<float> area, int voice);
    static bool voiceShown (const SurfaceFrame& frame, int voice) noexcept;
    void paintScanMarker (juce::Graphics& g, const SurfaceFrame& frame, juce::Rectangle<float> area);

    static constexpr float cornerSize = 3.0f;

    /** True when the kept outline was made from exactly these inputs; remembers them otherwise. */
    bool strokeIsFor (const float* minima, const float* maxima, juce::Rectangle<float> area, bool grainField, float accuracy);

    juce::Path wavePath, strokePath, triangle, blockShape, lineShape;
    BlockFill blocks;

    // Compared as bytes: every member is a plain value and the padding is zeroed by memset.
    struct StrokeKey
    {
        StrokeKey() { std::memset (static_cast<void*> (this), 0, sizeof (*this)); }
        float minima[columns], maxima[columns];
        juce::Rectangle<float> area;
        float accuracy;
        bool grainField, hasCurves;
    };
    StrokeKey strokeKey;
    bool strokeValid = false;
};
