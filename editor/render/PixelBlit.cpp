#include "render/PixelBlit.h"

#include <cstring>

void blitPixelForPixel (juce::Graphics& g, const juce::Image& picture, const juce::AffineTransform& toUnits)
{
    juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (1.0f);
    g.drawImageTransformed (picture, toUnits);
}

void copyPixels (juce::Image from, juce::Rectangle<int> area, juce::Image& into, juce::Point<int> to)
{
    if (area.isEmpty())
        return;
    const juce::Image::BitmapData source (from, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                          juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData target (into, to.x, to.y, area.getWidth(), area.getHeight(), juce::Image::BitmapData::writeOnly);
    jassert (source.pixelFormat == target.pixelFormat);
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy (target.getLinePointer (y), source.getLinePointer (y), (size_t) (source.pixelStride * area.getWidth()));
}

void blendPixelsOver (juce::Image from, juce::Rectangle<int> area, juce::Image& into, juce::Point<int> to)
{
    if (area.isEmpty())
        return;
    const juce::Image::BitmapData source (from, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                          juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData target (into, to.x, to.y, area.getWidth(), area.getHeight(), juce::Image::BitmapData::readWrite);
    jassert (source.pixelFormat == juce::Image::ARGB && target.pixelFormat == juce::Image::RGB);
    for (int y = 0; y < area.getHeight(); ++y)
    {
        const auto* src = source.getLinePointer (y);
        auto* dst = target.getLinePointer (y);
        for (int x = 0; x < area.getWidth(); ++x, src += source.pixelStride, dst += target.pixelStride)
        {
            const auto& pixel = *reinterpret_cast<const juce::PixelARGB*> (src);
            // A transparent pixel leaves its target as the blend would.
            if (pixel.getAlpha() != 0)
                reinterpret_cast<juce::PixelRGB*> (dst)->blend (pixel);
        }
    }
}
