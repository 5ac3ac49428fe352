#pragma once

#include "surface/SurfacePainter.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>

/** Rendering a painter into an image and probing its large fills. */
namespace paintProbe
{
inline juce::Image render (SurfacePainter& painter, const SurfaceFrame& frame, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, (int) std::ceil (1180.0f * scale), (int) std::ceil (892.0f * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    painter.paint (g, frame);
    return image;
}

/** Largest difference of the three colour channels. */
inline int distance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}

/** The pixel at surface point (x, y) of an image rendered at scale. */
inline juce::Colour at (const juce::Image& image, float x, float y, float scale = 1.0f)
{
    return image.getPixelAt ((int) std::floor (x * scale), (int) std::floor (y * scale));
}

inline ::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 6)
{
    if (distance (actual, expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

/** How many pixels of a line's colour the rows fromY .. toY of column x hold over paper, read in
    the channel where the two differ most: a rule one pixel thick gives 1 however antialiasing
    splits it between rows, paper alone 0. */
inline float lineCoverage (const juce::Image& image, int x, int fromY, int toY, juce::Colour paper, juce::Colour line)
{
    const auto channel = [] (juce::Colour c, int i) { return (int) (i == 0 ? c.getRed() : i == 1 ? c.getGreen() : c.getBlue()); };
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs (channel (line, i) - channel (paper, i)) > std::abs (channel (line, best) - channel (paper, best)))
            best = i;
    const float span = (float) (channel (line, best) - channel (paper, best));
    float sum = 0.0f;
    for (int y = fromY; y <= toY; ++y)
        sum += (float) (channel (image.getPixelAt (x, y), best) - channel (paper, best)) / span;
    return sum;
}

/** A frame with nothing playing, in the light COLOR page. */
inline SurfaceFrame quietFrame()
{
    SurfaceFrame f;
    f.figure.colour = 0.94f;
    return f;
}
} // namespace paintProbe
