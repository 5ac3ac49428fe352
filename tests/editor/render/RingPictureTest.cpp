// The ring picture is opaque over its area and replaces what a window shows there: its backdrop
// must land on the window's own pixel grid, and its strokes on top of it.

#include "render/RingPicture.h"
#include "support/PictureDifference.h"

#include <gtest/gtest.h>

namespace
{
const juce::Rectangle<int> area { 57, 31, 130, 90 };

/** Antialiased edges everywhere, so that a picture off the window's grid by a fraction of a pixel
    shows along them. */
void paintBackdrop (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff262b24));
    g.setColour (juce::Colour (0xffeeeee7).withAlpha (0.4f));
    g.drawEllipse (71.3f, 40.6f, 97.0f, 64.2f, 1.0f);
    g.fillRoundedRectangle (90.4f, 70.2f, 41.7f, 23.3f, 6.0f);
}

juce::ColourGradient gradient()
{
    return { juce::Colour (0xb8ff542d), 60.0f, 40.0f, juce::Colour (0xa0dfff42), 180.0f, 110.0f, false };
}

/** The window at `scale`, its area painted by `paintArea` over what the framework paints there. */
template <typename PaintArea>
juce::Image windowWith (float scale, PaintArea&& paintArea)
{
    juce::Image image (juce::Image::RGB, juce::roundToInt (220 * scale), juce::roundToInt (150 * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.fillAll (juce::Colours::magenta);
    paintArea (g);
    return image;
}

/** A few rings in units: circles of different radii and widths around the area's centre. */
std::vector<std::vector<juce::Point<float>>> rings()
{
    std::vector<std::vector<juce::Point<float>>> result;
    for (int j = 0; j < 5; ++j)
    {
        std::vector<juce::Point<float>> points;
        for (int k = 0; k < 96; ++k)
        {
            const float a = juce::MathConstants<float>::twoPi * (float) k / 96.0f;
            const float r = 18.0f + 7.0f * (float) j + 3.0f * std::cos (5.0f * a);
            points.push_back ({ 122.3f + r * std::cos (a), 76.1f + 0.7f * r * std::sin (a) });
        }
        result.push_back (points);
    }
    return result;
}
} // namespace

TEST (RingPicture, WithoutStrokesItShowsItsBackdropAsTheFrameworkDrawsIt)
{
    RingPicture picture;
    for (float scale : { 0.7f, 0.85f, 1.0f, 1.3f })
    {
        const auto drawn = windowWith (scale, [&] (juce::Graphics& g) {
            picture.begin (area, scale, gradient(), paintBackdrop);
            picture.paint (g);
        });
        // Unclipped: a clip to the area in units would soften the framework's own edge pixels.
        const auto reference = windowWith (scale, paintBackdrop);
        const auto pixels = (area.toFloat() * scale).getSmallestIntegerContainer();
        const auto d = pictures::differenceOf (reference.getClippedImage (pixels), drawn.getClippedImage (pixels));
        // The same pixels but for a pair or so along a curve, which the framework flattens in the
        // picture's own coordinates and so rounds a step apart.
        EXPECT_EQ (d.p999, 0) << "scale " << scale;
        EXPECT_LE (d.largest, 12) << "scale " << scale;
        // Nothing outside the area is touched.
        EXPECT_EQ (drawn.getPixelAt (pixels.getX() - 1, pixels.getY()), juce::Colours::magenta) << "scale " << scale;
        EXPECT_EQ (drawn.getPixelAt (pixels.getRight(), pixels.getBottom() - 1), juce::Colours::magenta) << "scale " << scale;
    }
}

TEST (RingPicture, StrokesOverTheBackdropLookLikeTheFrameworkStrokes)
{
    const auto shapes = rings();
    const auto widthOf = [] (size_t j) { return 0.5f + 0.3f * (float) j; };
    const auto drawRings = [&] (RingPicture& picture, float shift) {
        for (size_t j = 0; j < shapes.size(); ++j)
        {
            std::vector<float> xs, ys;
            for (auto p : shapes[j])
            {
                xs.push_back (p.x + shift);
                ys.push_back (p.y);
            }
            picture.add (xs.data(), ys.data(), (int) xs.size(), widthOf (j));
        }
    };

    RingPicture picture;
    for (float scale : { 0.7f, 1.3f })
    {
        // The first frame's rings lie elsewhere: the second frame must not show them.
        for (float shift : { 9.0f, 0.0f })
        {
            const auto drawn = windowWith (scale, [&] (juce::Graphics& g) {
                picture.begin (area, scale, gradient(), paintBackdrop);
                drawRings (picture, shift);
                picture.paint (g);
            });
            if (shift != 0.0f)
                continue;

            const auto pixels = (area.toFloat() * scale).getSmallestIntegerContainer();
            const auto backdrop = windowWith (scale, paintBackdrop);
            auto reference = backdrop.createCopy();
            {
                juce::Graphics g (reference);
                g.addTransform (juce::AffineTransform::scale (scale));
                g.setGradientFill (gradient());
                for (size_t j = 0; j < shapes.size(); ++j)
                {
                    juce::Path ring;
                    ring.startNewSubPath (shapes[j].front());
                    for (auto p : shapes[j])
                        ring.lineTo (p);
                    ring.closeSubPath();
                    g.strokePath (ring, juce::PathStrokeType (widthOf (j)));
                }
            }

            const auto under = backdrop.getClippedImage (pixels);
            const auto expected = reference.getClippedImage (pixels), got = drawn.getClippedImage (pixels);
            const auto d = pictures::differenceOf (expected, got);
            const auto underAt = [&under] (int x, int y) { return under.getPixelAt (x, y); };
            const double inkExpected = pictures::inkOf (expected, underAt);
            EXPECT_LE (d.mean, 1.0) << "scale " << scale;
            EXPECT_LE (d.p999, 32) << "scale " << scale;
            EXPECT_GT (inkExpected, 1.0e4) << "scale " << scale;
            EXPECT_NEAR (pictures::inkOf (got, underAt) / inkExpected, 1.0, 0.02) << "scale " << scale;
        }
    }
}
