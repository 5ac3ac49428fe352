// The direct curve renderer against the framework's stroke and gradient fill: the same figure on
// the same opaque paper, compared per pixel and channel.

#include "support/SimdLevelTest.h"
#include "surface/SurfaceFigure.h"
#include "support/PictureDifference.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>
#include <cstdio>

namespace
{
juce::Colour testCodeColour (int code) { return juce::Colour ((juce::uint8) (20 + 30 * code), 0x90, 0x30); }

enum class View { colour, space, chop };

struct Scene
{
    const char* name;
    View view;
    const QuenraPalette* palette;
    float colour;
    float scale;
    juce::Point<float> offset {};   // pixels, added after the scale
    float morph = 0.0f, fracture = 0.0f;
    float flash = 0.0f;
    int code = 1;
};

SurfaceFrame frameOf (const Scene& s)
{
    SurfaceFrame f;
    f.palette = *s.palette;
    f.dark = s.palette == &ruinPalette;
    f.figure.colour = s.colour;
    f.figure.envelope = 0.25f;
    f.figure.phase = 2.7f;
    f.figure.prism = 0.4f;
    f.figure.morph = s.morph;
    f.figure.fracture = s.fracture;
    if (s.view == View::space)
    {
        f.space = true;
        f.figure.space = 1.0f;
        f.figure.reverbLevel = 0.7f;
        f.figure.echoLevel = 0.4f;
    }
    if (s.view == View::chop)
    {
        f.chop = f.figure.chop = true;
        f.figure.flash = s.flash;
        f.figure.code = f.chopCode = s.code;
        f.codeColour = testCodeColour;
    }
    return f;
}

juce::AffineTransform surfaceToPixelsOf (const Scene& s)
{
    return juce::AffineTransform::scale (s.scale).translated (s.offset);
}

juce::Image paper (const Scene& s, juce::Image::PixelFormat format)
{
    juce::Image image (format, (int) std::ceil (1180.0f * s.scale), (int) std::ceil (892.0f * s.scale), false);
    image.clear (image.getBounds(), s.palette->paper);
    return image;
}

juce::Image framework (SurfaceFigure& figure, const Scene& s, juce::Image::PixelFormat format = juce::Image::ARGB)
{
    auto image = paper (s, format);
    juce::Graphics g (image);
    g.addTransform (surfaceToPixelsOf (s));
    figure.paintCurves (g, frameOf (s));
    return image;
}

juce::Image direct (SurfaceFigure& figure, const Scene& s, juce::Image::PixelFormat format = juce::Image::ARGB)
{
    auto image = paper (s, format);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    figure.renderCurves (pixels, surfaceToPixelsOf (s), frameOf (s));
    return image;
}

using pictures::differenceOf;
using pictures::inkOf;

const Scene scenes[] = {
    { "COLOR, no colour", View::colour, &quenraPalette, 0.0f, 0.85f },
    { "COLOR, half colour", View::colour, &quenraPalette, 0.5f, 0.7f },
    { "COLOR, full colour", View::colour, &quenraPalette, 1.0f, 1.3f },
    { "COLOR, full colour, small", View::colour, &quenraPalette, 1.0f, 0.7f },
    { "COLOR in the dark palette", View::colour, &ruinPalette, 0.94f, 0.85f },
    { "Ruin, fractured", View::colour, &ruinPalette, 0.6f, 1.3f, {}, 1.0f, 0.9f },
    { "Ruin, fractured, small", View::colour, &ruinPalette, 0.3f, 0.7f, {}, 1.0f, 0.5f },
    { "space", View::space, &spacePalette, 0.3f, 0.85f },
    { "space, large", View::space, &spacePalette, 1.0f, 1.3f },
    { "space, small", View::space, &spacePalette, 0.6f, 0.7f },
    { "chop, no flash", View::chop, &chopPalette, 0.94f, 0.7f },
    { "chop, ghost flash", View::chop, &chopPalette, 0.94f, 0.85f, {}, 0.0f, 0.0f, 0.8f, 4 },
    { "chop, tear flash", View::chop, &chopPalette, 0.5f, 1.3f, {}, 0.0f, 0.0f, 1.0f, 7 },
    { "chop in the light palette", View::chop, &quenraPalette, 0.2f, 0.85f, {}, 0.0f, 0.0f, 0.5f, 3 },
    { "fractional offset", View::colour, &quenraPalette, 0.94f, 0.85f, { 0.37f, 0.61f } },
    { "cut by the bitmap's edges", View::space, &spacePalette, 0.8f, 1.3f, { -690.3f, 120.45f } },
};

TEST (FigureRenderer, MatchesTheFrameworkStroke)
{
    SurfaceFigure figure;
    double worstMean = 0.0;
    int worstP999 = 0;
    for (const auto& s : scenes)
    {
        const auto reference = framework (figure, s);
        const auto drawn = direct (figure, s);
        const auto d = differenceOf (reference, drawn);
        const double inkRatio = inkOf (drawn, s.palette->paper) / inkOf (reference, s.palette->paper);
        std::printf ("  %-28s scale %.2f: mean %.3f / 255, p99.9 %d / 255, largest %d / 255, ink %.4f\n", s.name, s.scale,
                     d.mean, d.p999, d.largest, inkRatio);
        EXPECT_LE (d.mean, 1.0) << s.name;
        EXPECT_LE (d.p999, 32) << s.name;
        EXPECT_NEAR (inkRatio, 1.0, 0.01) << s.name;
        worstMean = juce::jmax (worstMean, d.mean);
        worstP999 = juce::jmax (worstP999, d.p999);
    }
    RecordProperty ("worstMeanDifference255", juce::String (worstMean, 3).toStdString());
    RecordProperty ("worstP999Difference255", worstP999);
}

/** A renderer that drew nothing at all would be close to the framework on mostly bare paper. */
TEST (FigureRenderer, DrawsTheCurvesItself)
{
    SurfaceFigure figure;
    const auto& s = scenes[4];
    const auto drawn = direct (figure, s);
    const auto d = differenceOf (paper (s, juce::Image::ARGB), drawn);
    EXPECT_GT (d.mean, 2.0);
    EXPECT_GE (d.largest, 100);
}

TEST (FigureRenderer, RgbAndArgbTargetsGiveTheSameColours)
{
    SurfaceFigure figure;
    for (const auto& s : { scenes[2], scenes[8], scenes[12], scenes[15] })
    {
        const auto argb = direct (figure, s, juce::Image::ARGB);
        const auto rgb = direct (figure, s, juce::Image::RGB);
        EXPECT_EQ (differenceOf (argb, rgb).largest, 0) << s.name;
        // And the framework, drawing into RGB, agrees with the renderer there too.
        const auto d = differenceOf (framework (figure, s, juce::Image::RGB), rgb);
        EXPECT_LE (d.mean, 1.0) << s.name;
        EXPECT_LE (d.p999, 32) << s.name;
    }
}

/** Each instruction set the machine has chooses its own coverage and blend passes: all of them
    must draw the baseline's pixels, in both target formats. A set the processor lacks is skipped. */
class FigureRendererLevels : public SimdLevelTest {};

TEST_P (FigureRendererLevels, EveryInstructionSetDrawsTheSamePixels)
{
    const auto level = GetParam();
    SurfaceFigure figure;
    for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
        for (const auto& s : { scenes[2], scenes[5], scenes[11], scenes[12], scenes[15] })
        {
            simd::limitTo (simd::Level::baseline);
            const auto baseline = direct (figure, s, format);
            simd::limitTo (level);
            EXPECT_EQ (differenceOf (baseline, direct (figure, s, format)).largest, 0)
                << s.name << ", instruction set " << simd::nameOf (level) << (format == juce::Image::RGB ? ", RGB" : ", ARGB");
        }
}

INSTANTIATE_TEST_SUITE_P (Levels, FigureRendererLevels, ::testing::Values (simd::Level::avx2),
                          SimdLevelTest::levelName);

TEST (FigureRenderer, PointsBroughtByTheFrameDrawTheSamePicture)
{
    // The surface's figure hold hands its points over; they must be the renderer's own.
    SurfaceFigure figure;
    for (const auto& s : { scenes[1], scenes[5], scenes[12] })
    {
        const auto built = direct (figure, s);
        auto frame = frameOf (s);
        std::vector<float> xs ((size_t) (surfacePaint::figureCurves * surfacePaint::figurePoints)), ys (xs.size());
        FigurePoints points;
        const auto f = surfacePaint::figureParameters (frame.figure);
        for (int j = 0; j < surfacePaint::figureCurves; ++j)
            points.build (f, j, xs.data() + (size_t) j * surfacePaint::figurePoints, ys.data() + (size_t) j * surfacePaint::figurePoints);
        frame.figureXs = xs.data();
        frame.figureYs = ys.data();
        auto brought = paper (s, juce::Image::ARGB);
        {
            juce::Image::BitmapData pixels (brought, juce::Image::BitmapData::readWrite);
            figure.renderCurves (pixels, surfaceToPixelsOf (s), frame);
        }
        EXPECT_EQ (differenceOf (built, brought).largest, 0) << s.name;
    }
}

TEST (FigureRenderer, NothingLandsOutsideTheReach)
{
    // The largest inputs each view allows, at a few phases.
    Scene wide[] = {
        { "COLOR, Ruin at full fracture", View::colour, &ruinPalette, 1.0f, 1.0f, {}, 1.0f, 1.0f },
        { "space", View::space, &spacePalette, 1.0f, 1.0f },
        { "chop, tear flash", View::chop, &chopPalette, 1.0f, 1.0f, {}, 0.0f, 0.0f, 1.0f, 7 },
        { "chop, ghost flash", View::chop, &chopPalette, 1.0f, 1.0f, {}, 0.0f, 0.0f, 1.0f, 4 },
    };
    SurfaceFigure figure;
    const auto reach = SurfaceFigure::reach().getSmallestIntegerContainer();
    for (const auto& s : wide)
        for (float phase : { 0.0f, 1.3f, 4.4f })
        {
            auto frame = frameOf (s);
            frame.figure.phase = phase;
            frame.figure.envelope = 1.0f;
            frame.figure.prism = 1.0f;
            frame.figure.reverbLevel = frame.figure.echoLevel = s.view == View::space ? 1.0f : 0.0f;
            auto image = paper (s, juce::Image::ARGB);
            {
                juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
                figure.renderCurves (pixels, {}, frame);
            }
            int outside = 0, inside = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                {
                    const bool touched = image.getPixelAt (x, y) != s.palette->paper;
                    (reach.contains (x, y) ? inside : outside) += touched ? 1 : 0;
                }
            EXPECT_EQ (outside, 0) << s.name << " at phase " << phase;
            EXPECT_GT (inside, 1000) << s.name << " at phase " << phase;
        }
}

/** Pixels past the bitmap are never written: a bitmap cut out of a larger image leaves the rest. */
TEST (FigureRenderer, StaysInsideTheBitmap)
{
    const auto& s = scenes[4];
    auto whole = paper (s, juce::Image::ARGB);
    const juce::Rectangle<int> part { 420, 160, 200, 150 };   // across the ring's upper right
    {
        juce::Image::BitmapData pixels (whole, part.getX(), part.getY(), part.getWidth(), part.getHeight(),
                                        juce::Image::BitmapData::readWrite);
        SurfaceFigure figure;
        figure.renderCurves (pixels, surfaceToPixelsOf (s).translated ((float) -part.getX(), (float) -part.getY()), frameOf (s));
    }
    int outside = 0, inside = 0;
    for (int y = 0; y < whole.getHeight(); ++y)
        for (int x = 0; x < whole.getWidth(); ++x)
            (part.contains (x, y) ? inside : outside) += whole.getPixelAt (x, y) != s.palette->paper ? 1 : 0;
    EXPECT_EQ (outside, 0);
    EXPECT_GT (inside, 500);
}

/** Drawing only what a part of the bitmap needs gives that part the very pixels of the whole
    drawing (the parts a repaint asks for must join without a seam), for parts across the ring,
    in its hollow and cut by the bitmap's edge, and for parts given as several rectangles: a ring
    of strips around a hollow (a panel's card) and pieces far apart. */
TEST (FigureRenderer, APartGetsThePixelsOfTheWhole)
{
    const auto& s = scenes[5];   // fractured, where pieces jump furthest
    SurfaceFigure figure;
    const auto whole = direct (figure, s);

    juce::RectangleList<int> ringOfStrips ({ 560, 200, 500, 500 });
    ringOfStrips.subtract ({ 590, 230, 440, 440 });
    juce::RectangleList<int> apart ({ 700, 250, 90, 60 });
    apart.add ({ 840, 420, 40, 40 });
    apart.add ({ 1400, 600, 200, 300 });

    const juce::RectangleList<int> parts[] = { juce::Rectangle<int> { 700, 250, 90, 60 }, juce::Rectangle<int> { 840, 420, 40, 40 },
                                               juce::Rectangle<int> { 0, 300, 700, 9 }, juce::Rectangle<int> { 1400, 600, 200, 300 },
                                               ringOfStrips, apart };
    for (const auto& part : parts)
    {
        auto drawn = paper (s, juce::Image::ARGB);
        {
            juce::Image::BitmapData pixels (drawn, juce::Image::BitmapData::readWrite);
            if (part.getNumRectangles() == 1)
                figure.renderCurves (pixels, surfaceToPixelsOf (s), frameOf (s), part.getBounds());
            else
                figure.renderCurves (pixels, surfaceToPixelsOf (s), frameOf (s), part);
        }
        for (const auto& r : part)
        {
            const auto visible = r.getIntersection (drawn.getBounds());
            EXPECT_EQ (differenceOf (whole.getClippedImage (visible), drawn.getClippedImage (visible)).largest, 0)
                << r.toString() << " of " << part.getBounds().toString();
        }
    }
}

/** Pieces that reach none of the rectangles are left out: the hollow of a ring of strips stays paper
    where the whole figure draws curves. */
TEST (FigureRenderer, PartsLeaveOutWhatNoRectangleNeeds)
{
    const auto& s = scenes[5];
    SurfaceFigure figure;
    const auto whole = direct (figure, s);
    const auto blank = paper (s, juce::Image::ARGB);

    juce::RectangleList<int> ringOfStrips ({ 560, 200, 500, 500 });
    ringOfStrips.subtract ({ 590, 230, 440, 440 });
    auto drawn = paper (s, juce::Image::ARGB);
    {
        juce::Image::BitmapData pixels (drawn, juce::Image::BitmapData::readWrite);
        figure.renderCurves (pixels, surfaceToPixelsOf (s), frameOf (s), ringOfStrips);
    }
    // Well inside the hollow: further from every strip than any piece's box reaches.
    const juce::Rectangle<int> hollow { 680, 350, 200, 200 };
    ASSERT_GT (differenceOf (whole.getClippedImage (hollow), blank.getClippedImage (hollow)).largest, 0) << "no curve in the hollow";
    EXPECT_EQ (differenceOf (drawn.getClippedImage (hollow), blank.getClippedImage (hollow)).largest, 0);
}
} // namespace
