#include "render/RingPicture.h"

#include "render/CoverageBlend.h"
#include "render/PixelBlit.h"

void RingPicture::begin (juce::Rectangle<int> areaInUnits, float pictureScale, const juce::ColourGradient& gradient)
{
    scale = pictureScale;
    pixels = (areaInUnits.toFloat() * scale).getSmallestIntegerContainer();
    if (picture.getWidth() != pixels.getWidth() || picture.getHeight() != pixels.getHeight())
        picture = juce::Image (juce::Image::ARGB, juce::jmax (1, pixels.getWidth()), juce::jmax (1, pixels.getHeight()),
                               false, juce::SoftwareImageType());
    picture.clear (picture.getBounds());

    toPixels = juce::AffineTransform::scale (scale).translated ((float) -pixels.getX(), (float) -pixels.getY());
    ramp.prepare (gradient, toPixels);
    ramp.useColours (gradient);
    strokes.setWindow (picture.getBounds());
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
