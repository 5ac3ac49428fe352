/*
 * Checks an overlay that holds a picture of the old view and reveals what lies beneath through a
 * circle that grows from, or shrinks towards, a fixed centre over a fixed time. Each test paints
 * the overlay alone over a solid background. It then reads how much of the picture shows at points
 * along a line from the centre towards the corner at (0, 892). Further tests cover the easing
 * curve, the reveal radius, the soft edge, the timing and the release of the picture, an empty
 * picture, and mouse clicks.
 */
#include "surface/QuenraTransition.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Only the red channel is read. Here it is 32, against 224 in the picture.
const juce::Colour background { 0xff204080 };   // what lies under the overlay
const juce::Colour picture { 0xffe0c020 };      // the old world

// The default size is the window the tests set as the overlay's bounds.
juce::Image solid (juce::Colour colour, int w = 1180, int h = 892)
{
    juce::Image image (juce::Image::ARGB, w, h, false);
    image.clear (image.getBounds(), colour);
    return image;
}

/** Paints the overlay alone over the background. */
juce::Image render (QuenraTransition& overlay)
{
    auto image = solid (background);
    juce::Graphics g (image);
    overlay.paint (g);
    return image;
}

/** Share of the picture in a pixel: 0 = background only, 1 = picture only. */
float pictureShare (const juce::Image& image, float x, float y)
{
    // A red of 128 gives (128 − 32) / (224 − 32) = 0.5.
    const auto px = image.getPixelAt ((int) x, (int) y);
    const float span = picture.getFloatRed() - background.getFloatRed();
    return (px.getFloatRed() - background.getFloatRed()) / span;
}

/** A point at distance r from the reveal centre, towards the farthest corner (0, 892). */
juce::Point<float> atRadius (float r)
{
    // Radii up to 860 stay inside the window, since that corner lies about 868.9 away.
    const float dx = -QuenraTransition::centreX, dy = 892.0f - QuenraTransition::centreY;
    const float length = std::hypot (dx, dy);
    return { QuenraTransition::centreX + r * dx / length, QuenraTransition::centreY + r * dy / length };
}

struct Overlay
{
    // Starts at 1000 ms and updates once to 1000 + progress × durationMs, so progress 0.5 with the
    // 720 ms duration updates at 1360.
    Overlay (bool grow, float progress)
    {
        overlay.setBounds (0, 0, 1180, 892);
        overlay.start (solid (picture), grow, 1000.0);
        overlay.update (1000.0 + progress * QuenraTransition::durationMs);
    }

    QuenraTransition overlay;
};
} // namespace

// The quarter points, 0.0625 and 0.9375, add up to 1, which checks the curve's symmetry about the
// midpoint.
TEST (QuenraTransition, EasingIsContinuousAndCoversTheRange)
{
    EXPECT_FLOAT_EQ (QuenraTransition::ease (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (QuenraTransition::ease (1.0f), 1.0f);
    EXPECT_FLOAT_EQ (QuenraTransition::ease (0.5f), 0.5f);
    EXPECT_NEAR (QuenraTransition::ease (0.4999f), QuenraTransition::ease (0.5001f), 1.0e-3f);
    EXPECT_FLOAT_EQ (QuenraTransition::ease (0.25f), 0.0625f);
    EXPECT_FLOAT_EQ (QuenraTransition::ease (0.75f), 0.9375f);

    // Starting below 0 lets the first sample pass. After that, each of the 101 samples must be no
    // lower than the one before.
    float last = -1.0f;
    for (int i = 0; i <= 100; ++i)
    {
        const float e = QuenraTransition::ease ((float) i / 100.0f);
        EXPECT_GE (e, last);
        last = e;
    }
}

TEST (QuenraTransition, RadiusReachesPastTheFarthestCorner)
{
    QuenraTransition overlay;
    overlay.setBounds (0, 0, 1180, 892);
    // About 868.9 + 24 = 892.9, so the edge's soft band is still beyond the farthest corner when
    // the reveal ends.
    EXPECT_NEAR (overlay.revealRadius(), std::hypot (666.0f, 558.0f) + 24.0f, 1.0e-3f);
}

TEST (QuenraTransition, RevealProbedByRadius)
{
    // Radii: the reveal radius R is about 892.9, the farthest corner about 868.9.
    struct Case
    {
        bool grow;
        float progress;
        float radius;
        float expected;   // share of the old picture
        const char* what;
    };
    const Case cases[] = {
        // Grow: the new view opens from the centre; the first ring starts at radius 0.
        { true, 0.0f, 1.0f, 0.125f, "grow 0: innermost ring at 1/8" },
        { true, 0.0f, 10.0f, 0.875f, "grow 0: outermost ring at 7/8" },
        { true, 0.0f, 20.0f, 1.0f, "grow 0: picture beyond the edge" },
        { true, 0.0f, 860.0f, 1.0f, "grow 0: picture near the corner" },
        { true, 0.5f, 300.0f, 0.0f, "grow 0.5: new view inside" },
        { true, 0.5f, 600.0f, 1.0f, "grow 0.5: picture outside" },
        { true, 1.0f, 860.0f, 0.0f, "grow 1: nothing of the picture" },
        // Shrink: the old picture is a disc that closes into the centre.
        { false, 0.0f, 0.0f, 1.0f, "shrink 0: picture at the centre" },
        { false, 0.0f, 860.0f, 1.0f, "shrink 0: picture to the corner" },
        { false, 0.5f, 300.0f, 1.0f, "shrink 0.5: picture inside" },
        { false, 0.5f, 600.0f, 0.0f, "shrink 0.5: new view outside" },
        { false, 1.0f, 0.0f, 0.0f, "shrink 1: nothing of the picture" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Overlay o (c.grow, c.progress);
        // Progress 1 is still painted, and the expected share of 0 shows that a hidden overlay
        // draws nothing.
        if (c.progress < 1.0f)
        {
            EXPECT_TRUE (o.overlay.isVisible());
        }
        else
        {
            // The last update hides the overlay and drops the picture, so it paints nothing.
            EXPECT_FALSE (o.overlay.isVisible());
            EXPECT_FALSE (o.overlay.snapshot.isValid());
        }
        const auto image = render (o.overlay);
        const auto p = atRadius (c.radius);
        // The 0.04 tolerance allows for rounding the probe point to a whole pixel.
        EXPECT_NEAR (pictureShare (image, p.x, p.y), c.expected, 0.04f);
    }
}

TEST (QuenraTransition, SoftEdgeOfTheShrinkingDiscAtHalfway)
{
    // At progress 0.5 the full disc ends at r = R / 2 - 12; the rings fade outwards over 12 units.
    Overlay o (false, 0.5f);
    // About 0.5 × 892.9 − 12 ≈ 434.5. The probes sit at the middles of four 3-unit rings, 1.5,
    // 4.5, 7.5 and 10.5 beyond that radius.
    const float r = 0.5f * o.overlay.revealRadius() - 12.0f;
    const auto image = render (o.overlay);

    const float expected[] = { 0.875f, 0.625f, 0.375f, 0.125f };
    for (int k = 0; k < 4; ++k)
    {
        const auto p = atRadius (r + 3.0f * (float) k + 1.5f);
        EXPECT_NEAR (pictureShare (image, p.x, p.y), expected[k], 0.06f) << "ring " << k;
    }
}

TEST (QuenraTransition, RunsFor720MsThenHidesAndReleasesThePicture)
{
    QuenraTransition overlay;
    overlay.setBounds (0, 0, 1180, 892);
    EXPECT_FALSE (overlay.isVisible());
    // A new overlay starts hidden and at progress 1, as if a transition had already ended.
    EXPECT_FLOAT_EQ (overlay.progress, 1.0f);

    overlay.start (solid (picture), true, 5000.0);
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_FLOAT_EQ (overlay.progress, 0.0f);

    overlay.update (5000.0 + 360.0);
    // 360 of 720 ms gives exactly 0.5. Progress follows time linearly; easing is not applied to
    // it.
    EXPECT_FLOAT_EQ (overlay.progress, 0.5f);
    EXPECT_TRUE (overlay.snapshot.isValid());

    overlay.update (5000.0 + 719.0);
    EXPECT_TRUE (overlay.isVisible());

    // The end is reached exactly at 720 ms; at 719 the overlay is still showing.
    overlay.update (5000.0 + 720.0);
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_FALSE (overlay.snapshot.isValid());
    EXPECT_FLOAT_EQ (overlay.progress, 1.0f);

    // A hidden overlay does not advance.
    overlay.progress = 0.25f;
    overlay.update (9000.0);
    EXPECT_FLOAT_EQ (overlay.progress, 0.25f);
}

TEST (QuenraTransition, EmptyPicturePaintsNothingAndStillEnds)
{
    QuenraTransition overlay;
    overlay.setBounds (0, 0, 1180, 892);
    // Started at 0 ms with an empty image, so the update at 720 ms ends it.
    overlay.start (juce::Image(), true, 0.0);
    overlay.update (100.0);

    const auto image = render (overlay);
    for (float r : { 0.0f, 200.0f, 860.0f })
    {
        const auto p = atRadius (r);
        // Each probe must equal the background exactly, so the overlay draws nothing at all.
        EXPECT_EQ (image.getPixelAt ((int) p.x, (int) p.y).getARGB(), background.getARGB());
    }

    overlay.update (720.0);
    EXPECT_FALSE (overlay.isVisible());
}

TEST (QuenraTransition, NeverTakesTheMouse)
{
    QuenraTransition overlay;
    bool self = true, children = true;
    // Both flags are false, so clicks pass through the overlay to whatever lies under it.
    overlay.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}
