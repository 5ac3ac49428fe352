/*
 * Paints the surface's central figure: a guide circle, the chop step dots, and a set of closed
 * curves filled with one linear gradient whose stops follow the view and the palette. paintCurves
 * draws through juce::Graphics and fills each curve's stroked path. renderCurves writes coverage
 * straight into a bitmap through the stroke buffer and the colour ramp, limited to the figure's
 * reach and to the needed region. Both share buildPoints, prepareGradient and colourGradient.
 * Their point arrays, paths and gradient are reused member state, so one figure paints one frame
 * at a time.
 */
#include "surface/SurfaceFigure.h"
#include "render/CoverageBlend.h"
#include "dsp/support/Numeric.h"

#include <cmath>
#include <cstring>


namespace
{
// These are the same centre values the reveal overlay uses, so the figure and the reveal circle
// share a centre.
constexpr float centreX = 666.0f, centreY = 334.0f;
constexpr float pi = juce::MathConstants<float>::pi;

// gradientView holds one of these values, and prepareGradient compares against it.
enum View { colourView = 0, spaceView = 1, chopView = 2 };

juce::Colour codeColourOf (const SurfaceFrame& frame, int code)
{
    return frame.codeColour != nullptr ? frame.codeColour (code) : frame.palette.ink;
}

int viewOf (const SurfaceFrame& frame) noexcept
{
    // The chop flag wins when both flags are set.
    return frame.chop ? chopView : frame.space ? spaceView : colourView;
}

float strokeWidthOf (int curve) noexcept
{
    // Curves 0, 6, 12 and so on are stroked 2.2 wide, and the others 1.25 wide. Both paint paths
    // use this width.
    return curve % 6 == 0 ? 2.2f : 1.25f;
}

} // namespace

SurfaceFigure::SurfaceFigure()
{
    // Room is reserved up front, so building the curves on every frame does not keep growing the
    // paths.
    curvePath.preallocateSpace (3 * points + 8);
    strokePath.preallocateSpace (12 * points + 64);
}

juce::Rectangle<float> SurfaceFigure::reach() noexcept
{
    // Largest radius: swing 28 + base 100 + lobe depth 43.5 + shake 16 + wash 26 + echo 8 + kick 27,
    // plus the vertical wobble and offset (0.65 x 64) and half the widest stroke.
    const float r = 28.0f + 100.0f + 43.5f + 16.0f + 34.0f + 27.0f + 2.0f;
    // The sum gives r = 250.5, so ry = 0.96 * 250.5 + 41.6 + 2 = 284.08. The box then spans x from
    // 415.5 to 916.5.
    const float ry = 0.96f * r + 0.65f * 64.0f + 2.0f;
    return { centreX - r, centreY - ry, 2.0f * r, 2.0f * ry };
}

void SurfaceFigure::paintGuide (juce::Graphics& g, const QuenraPalette& palette)
{
    g.setColour (palette.rule.withAlpha (0.5f));
    // The circle has radius 171 around (666, 334). The four short lines mark its left, right, top
    // and bottom just outside the circle.
    g.drawEllipse (495.0f, 163.0f, 342.0f, 342.0f, 0.7f);
    g.drawLine (474.0f, 334.0f, 488.0f, 334.0f, 0.7f);
    g.drawLine (844.0f, 334.0f, 858.0f, 334.0f, 0.7f);
    g.drawLine (666.0f, 146.0f, 666.0f, 157.0f, 0.7f);
    g.drawLine (666.0f, 511.0f, 666.0f, 521.0f, 0.7f);
}

void SurfaceFigure::paintChopDots (juce::Graphics& g, const SurfaceFrame& frame)
{
    if (! frame.chop)
        return;
    const auto quiet = frame.palette.rule.brighter (0.3f);
    for (int j = 0; j < 16; ++j)
    {
        // Step 0 sits at the top (-pi/2), and the steps run clockwise because screen y grows
        // downward. Every fourth dot is larger. A chopStep outside 0..15 marks no dot as current.
        const float a = (float) j * numeric::twoPiF / 16.0f - pi / 2.0f;
        const bool current = j == frame.chopStep;
        const float radius = current ? 184.0f : 180.0f;
        const float diameter = current ? 7.0f : j % 4 == 0 ? 4.0f : 2.0f;
        g.setColour (current ? codeColourOf (frame, frame.chopCode) : quiet);
        g.fillEllipse (centreX + std::cos (a) * radius - diameter / 2.0f, centreY + std::sin (a) * radius - diameter / 2.0f,
                       diameter, diameter);
    }
}

void SurfaceFigure::buildPoints (const surfacePaint::FigureParameters& f, int curve, float* xs, float* ys)
{
    curvePoints.build (f, curve, xs, ys);
}

void SurfaceFigure::buildCurve (const surfacePaint::FigureParameters& f, int curve, juce::Path& path)
{
    // The points go into the member arrays, which renderCurves also uses, and the path closes back
    // to point 0.
    buildPoints (f, curve, pointX, pointY);
    path.clear();
    path.startNewSubPath (pointX[0], pointY[0]);
    for (int k = 1; k < points; ++k)
        path.lineTo (pointX[k], pointY[k]);
    path.closeSubPath();
}

void SurfaceFigure::prepareGradient (const SurfaceFrame& frame, int view)
{
    // The gradient's geometry and stop count are rebuilt only when the view changes. The black
    // stops are placeholders that colourGradient recolours by index for each curve, so the colour
    // view must keep five stops and the other views four.
    if (view == gradientView)
        return;
    gradientView = view;
    gradient.clearColours();
    gradient.isRadial = false;
    const auto black = juce::Colours::black;
    if (view == colourView)
    {
        gradient.point1 = { 546.0f, 204.0f };
        gradient.point2 = { 766.0f, 469.0f };
        for (double p : { 0.0, 0.35, 0.56, 0.76, 1.0 })
            gradient.addColour (p, black);
    }
    else if (view == spaceView)
    {
        gradient.point1 = { 536.0f, 450.0f };
        gradient.point2 = { 791.0f, 204.0f };
        for (double p : { 0.0, 0.44, 0.73, 1.0 })
            gradient.addColour (p, black);
    }
    else
    {
        gradient.point1 = { 521.0f, 456.0f };
        gradient.point2 = { 794.0f, 204.0f };
        for (double p : { 0.0, 0.38, 0.68, 1.0 })
            gradient.addColour (p, black);
    }
    juce::ignoreUnused (frame);
}

void SurfaceFigure::colourGradient (const SurfaceFrame& frame, const surfacePaint::FigureParameters& f, int curve)
{
    const auto& pal = frame.palette;
    if (gradientView == colourView)
    {
        // Over 55 curves the angle makes one full turn, so c1 swings between ink and a fixed
        // colour. Curves whose index modulo 13 is 0, 1 or 2 take accent, the others take
        // highlight, and both are mixed toward paper by gradientMix.
        const float theta = (float) curve / 55.0f * numeric::twoPiF;
        const auto c1 = pal.ink.interpolatedWith (juce::Colour (0xffa7b49c), 0.5f + 0.5f * std::sin (theta + 0.5f));
        const auto c2 = (curve % 13 > 2 ? pal.highlight : pal.accent).interpolatedWith (pal.paper, f.gradientMix);
        gradient.setColour (0, c1);
        gradient.setColour (1, c1.brighter (0.35f));
        gradient.setColour (2, pal.ink.withAlpha (0.9f));
        gradient.setColour (3, c2);
        gradient.setColour (4, c2);
    }
    else if (gradientView == spaceView)
    {
        gradient.setColour (0, pal.accent.withAlpha (0.65f));
        gradient.setColour (1, pal.ink.withAlpha (0.8f));
        gradient.setColour (2, pal.highlight.withAlpha (0.72f));
        gradient.setColour (3, juce::Colour (0xffe97069).withAlpha (0.82f));
    }
    else
    {
        // Curves whose index modulo 9 is above 2 take the current step's code colour, and the rest
        // take highlight. The alpha rises with flash: a flash of 1 gives 0.95.
        const auto stop = curve % 9 > 2 ? codeColourOf (frame, frame.chopCode) : pal.highlight;
        gradient.setColour (0, juce::Colour (0xff486cff).withAlpha (0.68f));
        gradient.setColour (1, pal.ink.withAlpha (0.82f));
        gradient.setColour (2, stop.withAlpha (juce::jlimit (0.0f, 1.0f, 0.62f + 0.33f * f.flash)));
        gradient.setColour (3, juce::Colour (0xffa9baff).withAlpha (0.86f));
    }
}

void SurfaceFigure::paintCurves (juce::Graphics& g, const SurfaceFrame& frame)
{
    const auto f = surfacePaint::figureParameters (frame.figure);
    prepareGradient (frame, viewOf (frame));
    // The stroke outline is flattened to the device's pixel scale, so curves stay smooth on dense
    // screens.
    const float accuracy = g.getInternalContext().getPhysicalPixelScaleFactor();
    const juce::PathStrokeType thick (2.2f), thin (1.25f);

    for (int j = 0; j < surfacePaint::figureCurves; ++j)
    {
        buildCurve (f, j, curvePath);
        colourGradient (frame, f, j);
        (strokeWidthOf (j) > 2.0f ? thick : thin).createStrokedPath (strokePath, curvePath, {}, accuracy);
        g.setGradientFill (gradient);
        g.fillPath (strokePath);
    }
}

void SurfaceFigure::renderCurves (juce::Image::BitmapData& pixels, const juce::AffineTransform& surfaceToPixels,
                                  const SurfaceFrame& frame, juce::Rectangle<int> needed)
{
    // An empty rectangle becomes an empty list, and the list overload treats an empty list as no
    // limit.
    renderCurves (pixels, surfaceToPixels, frame, needed.isEmpty() ? juce::RectangleList<int>() : juce::RectangleList<int> (needed));
}

void SurfaceFigure::renderCurves (juce::Image::BitmapData& pixels, const juce::AffineTransform& surfaceToPixels,
                                  const SurfaceFrame& frame, const juce::RectangleList<int>& needed)
{
    jassert (pixels.pixelFormat == juce::Image::RGB || pixels.pixelFormat == juce::Image::ARGB);
    // Nothing reaches past reach(): the coverage buffers need only span that much of the bitmap.
    const auto window = reach().transformedBy (surfaceToPixels).getSmallestIntegerContainer().expanded (2)
                            .getIntersection ({ 0, 0, pixels.width, pixels.height });
    if (window.isEmpty())
        return;

    const auto f = surfacePaint::figureParameters (frame.figure);
    prepareGradient (frame, viewOf (frame));
    ramp.prepare (gradient, surfaceToPixels);
    strokes.setWindow (window);
    // Without a needed region the whole window is covered. With one, coverage is limited to the
    // part of it inside the window.
    if (! needed.isEmpty())
    {
        auto limit = needed;
        limit.clipTo (window);
        strokes.setLimit (limit);
    }
    // This is the uniform scale of the transform: a 2x transform has determinant 4 and gives 2,
    // which turns stroke widths into pixels.
    const float scale = std::sqrt (std::abs (surfaceToPixels.getDeterminant()));

    for (int j = 0; j < surfacePaint::figureCurves; ++j)
    {
        // The frame may bring the points already built (the surface's figure hold builds them).
        if (frame.figureXs != nullptr && frame.figureYs != nullptr)
        {
            // The frame's arrays hold the curves one after another, each with points entries, so
            // each array must hold figureCurves * points values.
            std::memcpy (pointX, frame.figureXs + (size_t) j * points, sizeof (pointX));
            std::memcpy (pointY, frame.figureYs + (size_t) j * points, sizeof (pointY));
        }
        else
        {
            buildPoints (f, j, pointX, pointY);
        }
        colourGradient (frame, f, j);
        ramp.useColours (gradient, j);
        // The points are moved into pixel space in place, after the gradient colours are set; the
        // ramp was prepared with the same transform.
        for (int k = 0; k < points; ++k)
            surfaceToPixels.transformPoint (pointX[k], pointY[k]);
        strokes.cover (pointX, pointY, points, strokeWidthOf (j) * scale);
        // Each curve is blended as soon as it is covered, so later curves are drawn over earlier
        // ones.
        blendCoverage (strokes, pixels, ramp);
    }
}
