#pragma once

#include "render/GradientRamp.h"
#include "render/ThinStrokes.h"
#include "surface/FigurePoints.h"
#include "surface/SurfaceFrame.h"

/** The animated centre figure of the main page: the guide circle with its ticks, the chop view's
    sixteen step dots and the ring of 56 closed curves around the COLOR knob.

    The paths, the stroke outline and the gradient are members reused from call to call, and the
    points come from FigurePoints' tables, so a paint keeps no allocation of its own. renderCurves
    draws the same curves without the framework's stroker and edge tables: analytic coverage of
    each thin stroke (ThinStrokes) and the framework's gradient colours and blend. */
class SurfaceFigure
{
public:
    SurfaceFigure();

    /** Guide circle and ticks: depends on the palette only. */
    static void paintGuide (juce::Graphics& g, const QuenraPalette& palette);

    /** The sixteen step dots of the chop view (nothing outside it). */
    static void paintChopDots (juce::Graphics& g, const SurfaceFrame& frame);

    /** The 56 curves, stroked and filled through the framework. */
    void paintCurves (juce::Graphics& g, const SurfaceFrame& frame);

    /** The 56 curves blended straight into pixels, the same picture paintCurves draws. `pixels` is the
        bitmap of a juce::Image of format RGB or ARGB (premultiplied), opened readWrite; `surfaceToPixels`
        maps surface units to that bitmap's pixel coordinates and is a uniform scale plus a translation
        (the translation may be fractional). Pixels outside the bitmap are never touched. With a
        `needed` rectangle (bitmap pixels), only the pieces of curve that reach it are drawn; its
        pixels come out as without it, those outside may be left incomplete. The pixels
        depend on the bitmap's size and the transform: for the same picture, keep both. The
        frame's figureXs / figureYs, when given, are taken as the points of its figure. */
    void renderCurves (juce::Image::BitmapData& pixels, const juce::AffineTransform& surfaceToPixels, const SurfaceFrame& frame,
                       juce::Rectangle<int> needed = {});

    /** The same with a `needed` area of several rectangles: only the pieces that reach one of them are drawn. */
    void renderCurves (juce::Image::BitmapData& pixels, const juce::AffineTransform& surfaceToPixels, const SurfaceFrame& frame,
                       const juce::RectangleList<int>& needed);

    /** Builds curve j (0..55) for the given parameters into `path` (181 points, closed). */
    void buildCurve (const surfacePaint::FigureParameters& f, int curve, juce::Path& path);

    /** The 181 points of curve j, in surface units. */
    void buildPoints (const surfacePaint::FigureParameters& f, int curve, float* xs, float* ys);

    /** Smallest rectangle the curves can reach with any inputs in their ranges, in surface units. */
    static juce::Rectangle<float> reach() noexcept;

private:
    void prepareGradient (const SurfaceFrame& frame, int view);
    void colourGradient (const SurfaceFrame& frame, const surfacePaint::FigureParameters& f, int curve);

    static constexpr int points = surfacePaint::figurePoints;

    FigurePoints curvePoints;

    juce::Path curvePath, strokePath;
    juce::ColourGradient gradient;
    int gradientView = -1;

    // The direct renderer's working state, kept from frame to frame.
    float pointX[points] {}, pointY[points] {};
    ThinStrokes strokes;
    GradientRamp ramp;
};
