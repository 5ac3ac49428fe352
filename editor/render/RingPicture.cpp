/*
 * Builds the ring picture frame by frame. begin() redraws the opaque backdrop only when the pixel
 * area or scale changed, then copies it into the picture. Each add() maps a polyline to picture
 * pixels, covers it with the thin-stroke coverage and blends that through the gradient ramp.
 * paint() blits the result back, so calls run begin, any number of adds, then paint.
 */
#include "render/RingPicture.h"

#include "render/CoverageBlend.h"
#include "render/PixelBlit.h"

#include <cstring>

void RingPicture::begin (juce::Rectangle<int> areaInUnits, float pictureScale, const juce::ColourGradient& gradient,
                         const Backdrop& paintBackdrop)
{
    // A 10 by 10 unit area at (3, 3) with scale 1.5 spans pixels 4.5 to 19.5, grown to the whole
    // pixels (4, 4, 16, 16).
    const auto area = (areaInUnits.toFloat() * pictureScale).getSmallestIntegerContainer();
    if (! backdropValid || area != pixels || pictureScale != scale)
    {
        scale = pictureScale;
        pixels = area;
        // Units map into the picture with the area's first pixel at 0, 0; paint() applies the
        // inverse.
        toPixels = juce::AffineTransform::scale (scale).translated ((float) -pixels.getX(), (float) -pixels.getY());
        drawBackdrop (paintBackdrop);
    }

    // Both pictures are of one size and format, so the backdrop's bytes are the picture's.
    const juce::Image::BitmapData from (backdrop, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (picture, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < to.height; ++y)
        std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (to.width * to.pixelStride));

    ramp.prepare (gradient, toPixels);
    ramp.useColours (gradient);
}

void RingPicture::drawBackdrop (const Backdrop& paintBackdrop)
{
    // At least one pixel each way, so an empty area still yields an image to copy and blit.
    const int width = juce::jmax (1, pixels.getWidth()), height = juce::jmax (1, pixels.getHeight());
    backdrop = juce::Image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    picture = juce::Image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    {
        juce::Graphics g (backdrop);
        g.addTransform (toPixels);
        paintBackdrop (g);
    }
    strokes.setWindow (picture.getBounds());
    backdropValid = true;
}

void RingPicture::add (const float* xs, const float* ys, int count, float width)
{
    if (count < 2)
        return;
    pixelX.resize ((size_t) count);
    pixelY.resize ((size_t) count);
    for (int k = 0; k < count; ++k)
    {
        pixelX[(size_t) k] = xs[k];
        pixelY[(size_t) k] = ys[k];
        toPixels.transformPoint (pixelX[(size_t) k], pixelY[(size_t) k]);
    }
    strokes.cover (pixelX.data(), pixelY.data(), count, width * scale);
    juce::Image::BitmapData data (picture, juce::Image::BitmapData::readWrite);
    blendCoverage (strokes, data, ramp);
}

void RingPicture::paint (juce::Graphics& g) const
{
    blitPixelForPixel (g, picture, juce::AffineTransform::translation ((float) pixels.getX(), (float) pixels.getY())
                                       .scaled (1.0f / scale));
}
