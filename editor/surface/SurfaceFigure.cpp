#include "surface/SurfaceFigure.h"
#include "render/CoverageBlend.h"

#include <cmath>
#include <cstring>


namespace
{
constexpr float centreX = 666.0f, centreY = 334.0f;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float pi = juce::MathConstants<float>::pi;

// sin (1.7 m) for the fracture steps m = floor (8 t + theta), 0 .. 62.
struct ShakeTable
{
    ShakeTable()
    {
        for (int m = 0; m < size; ++m)
            values[m] = std::sin (1.7f * (float) m);
    }
    static constexpr int size = 64;
    float values[size] {};
};

float shakeStep (float stepped) noexcept
{
    static const ShakeTable table;
    const int m = (int) stepped;
    return m >= 0 && m < ShakeTable::size ? table.values[m] : std::sin (1.7f * stepped);
}

enum View { colourView = 0, spaceView = 1, chopView = 2 };

juce::Colour codeColourOf (const SurfaceFrame& frame, int code)
{
    return frame.codeColour != nullptr ? frame.codeColour (code) : frame.palette.ink;
}

int viewOf (const SurfaceFrame& frame) noexcept
{
    return frame.chop ? chopView : frame.space ? spaceView : colourView;
}

float strokeWidthOf (int curve) noexcept
{
    return curve % 6 == 0 ? 2.2f : 1.25f;
}

} // namespace

SurfaceFigure::SurfaceFigure()
{
    curvePath.preallocateSpace (3 * points + 8);
    strokePath.preallocateSpace (12 * points + 64);
}

juce::Rectangle<float> SurfaceFigure::reach() noexcept
{
    // Largest radius: swing 28 + base 100 + lobe depth 43.5 + shake 16 + wash 26 + echo 8 + kick 27,
    // plus the vertical wobble and offset (0.65 x 64) and half the widest stroke.
    const float r = 28.0f + 100.0f + 43.5f + 16.0f + 34.0f + 27.0f + 2.0f;
    const float ry = 0.96f * r + 0.65f * 64.0f + 2.0f;
    return { centreX - r, centreY - ry, 2.0f * r, 2.0f * ry };
}

void SurfaceFigure::paintGuide (juce::Graphics& g, const QuenraPalette& palette)
{
    g.setColour (palette.rule.withAlpha (0.5f));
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
        const float a = (float) j * twoPi / 16.0f - pi / 2.0f;
        const bool current = j == frame.chopStep;
        const float radius = current ? 184.0f : 180.0f;
        const float diameter = current ? 7.0f : j % 4 == 0 ? 4.0f : 2.0f;
        g.setColour (current ? codeColourOf (frame, frame.chopCode) : quiet);
        g.fillEllipse (centreX + std::cos (a) * radius - diameter / 2.0f, centreY + std::sin (a) * radius - diameter / 2.0f,
                       diameter, diameter);
    }
}

void SurfaceFigure::prepareTables (const surfacePaint::FigureParameters& f) noexcept
{
    const bool fresh = tablesForN < 0;
    for (int k = 0; k < points; ++k)
    {
        const float t = (float) k / 180.0f * twoPi;
        if (fresh)
        {
            cos1[k] = std::cos (t);        sin1[k] = std::sin (t);
            cos2[k] = std::cos (2.0f * t); sin2[k] = std::sin (2.0f * t);
            cos3[k] = std::cos (3.0f * t); sin3[k] = std::sin (3.0f * t);
            cos4[k] = std::cos (4.0f * t); sin4[k] = std::sin (4.0f * t);
            eightT[k] = 8.0f * t;
        }
        if (f.n != tablesForN)
        {
            cosN[k] = std::cos (t * (float) f.n);        sinN[k] = std::sin (t * (float) f.n);
            cosN1[k] = std::cos (t * (float) (f.n + 1)); sinN1[k] = std::sin (t * (float) (f.n + 1));
        }
    }
    tablesForN = f.n;
}

void SurfaceFigure::buildPoints (const surfacePaint::FigureParameters& f, int curve, float* xs, float* ys)
{
    if (f.n != tablesForN || tablesForN < 0)
        prepareTables (f);

    const float theta = (float) curve / 55.0f * twoPi;
    const float cosTheta = std::cos (theta), sinTheta = std::sin (theta);
    const float b = 0.45f * theta + 0.35f * f.phase;
    const float cosB = std::cos (b), sinB = std::sin (b);
    const float radiusBase = f.swing * cosTheta + f.baseRadius + f.space * f.echoOffset;
    const float lobeGain = f.lobeDepth + f.space * f.washDepth;
    const float twist = f.space * f.twistRate * (theta - pi);
    const float cosTwist = std::cos (twist), sinTwist = std::sin (twist);
    const float colourTwist = 0.24f * f.colour;
    const float ghost = f.flash * f.ghostTwist;
    const float lift = 0.65f * f.verticalOffset * sinTheta;
    // phi = t + twist + bend, with a bend small enough for short series in place of cos and sin.
    const bool smallBend = std::abs (colourTwist) + std::abs (ghost) <= 0.7f;

    for (int k = 0; k < points; ++k)
    {
        // cos (A + b) = cos A cos b - sin A sin b, and likewise for every shifted angle below.
        const float w = f.frac * (cosN1[k] * cosB - sinN1[k] * sinB) + (1.0f - f.frac) * (cosN[k] * cosB - sinN[k] * sinB);
        float r = radiusBase + lobeGain * w;
        if (f.shake != 0.0f)
            r += f.shake * shakeStep (std::floor (eightT[k] + theta));
        if (f.kick != 0.0f)
            r += f.kick * (0.65f * (cos4[k] * cosTheta - sin4[k] * sinTheta) + 0.35f);

        const float bend = colourTwist * (sin2[k] * cosTheta + cos2[k] * sinTheta) + ghost * (sin1[k] * cosTheta + cos1[k] * sinTheta);
        float cosPhi, sinPhi;
        if (smallBend)
        {
            const float b2 = bend * bend;
            const float sinBend = bend * (1.0f - b2 * (1.0f / 6.0f) * (1.0f - b2 * (1.0f / 20.0f) * (1.0f - b2 * (1.0f / 42.0f) * (1.0f - b2 * (1.0f / 72.0f)))));
            const float cosBend = 1.0f - b2 * 0.5f * (1.0f - b2 * (1.0f / 12.0f) * (1.0f - b2 * (1.0f / 30.0f) * (1.0f - b2 * (1.0f / 56.0f) * (1.0f - b2 * (1.0f / 90.0f)))));
            const float cosA = cos1[k] * cosTwist - sin1[k] * sinTwist;
            const float sinA = sin1[k] * cosTwist + cos1[k] * sinTwist;
            cosPhi = cosA * cosBend - sinA * sinBend;
            sinPhi = sinA * cosBend + cosA * sinBend;
        }
        else
        {
            const float phi = (float) k / 180.0f * twoPi + bend + twist;
            cosPhi = std::cos (phi);
            sinPhi = std::sin (phi);
        }
        xs[k] = centreX + r * cosPhi;
        ys[k] = centreY + f.squash * (0.96f * r * sinPhi + 0.65f * f.wobble * (sin3[k] * cosTheta + cos3[k] * sinTheta) + lift);
    }
}

void SurfaceFigure::buildCurve (const surfacePaint::FigureParameters& f, int curve, juce::Path& path)
{
    buildPoints (f, curve, pointX, pointY);
    path.clear();
    path.startNewSubPath (pointX[0], pointY[0]);
    for (int k = 1; k < points; ++k)
        path.lineTo (pointX[k], pointY[k]);
    path.closeSubPath();
}

void SurfaceFigure::prepareGradient (const SurfaceFrame& frame, int view)
{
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
        const float theta = (float) curve / 55.0f * twoPi;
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
    if (! needed.isEmpty())
    {
        auto limit = needed;
        limit.clipTo (window);
        strokes.setLimit (limit);
    }
    const float scale = std::sqrt (std::abs (surfaceToPixels.getDeterminant()));

    for (int j = 0; j < surfacePaint::figureCurves; ++j)
    {
        buildPoints (f, j, pointX, pointY);
        colourGradient (frame, f, j);
        ramp.useColours (gradient);
        for (int k = 0; k < points; ++k)
            surfaceToPixels.transformPoint (pointX[k], pointY[k]);
        strokes.cover (pointX, pointY, points, strokeWidthOf (j) * scale);
        blendCoverage (strokes, pixels, ramp);
    }
}
