#include "render/PixelBlit.h"

#include <cstring>

void blitPixelForPixel (juce::Graphics& g, const juce::Image& picture, const juce::AffineTransform& toUnits)
{
    juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (1.0f);
    // In the picture's own pixels the bounds of the clip within the picture hold what it lets
    // through to within a pixel. The framework cuts an image's rows to the clip by an edge table
    // of the image's whole area, row by row for every strip of it the clip leaves out: only what
    // those bounds reach is handed over.
    g.addTransform (toUnits);
    if (! g.reduceClipRegion (picture.getBounds()))
        return;
    const auto shown = picture.getBounds().getIntersection (g.getClipBounds());
    if (shown.isEmpty())
        return;
    g.drawImageTransformed (shown == picture.getBounds() ? picture : picture.getClippedImage (shown),
                            juce::AffineTransform::translation ((float) shown.getX(), (float) shown.getY()));
}

namespace
{
/** Calls row (target line, source line) for each row of `area` of one picture and the same-sized
    area of another at `to`. */
template <typename Row>
void eachRow (const juce::Image& from, juce::Rectangle<int> area, juce::Image& into, juce::Point<int> to,
              juce::Image::BitmapData::ReadWriteMode mode, Row&& row)
{
    if (area.isEmpty())
        return;
    const juce::Image::BitmapData source (from, area.getX(), area.getY(), area.getWidth(), area.getHeight());
    juce::Image::BitmapData target (into, to.x, to.y, area.getWidth(), area.getHeight(), mode);
    for (int y = 0; y < area.getHeight(); ++y)
        row (source, target, target.getLinePointer (y), source.getLinePointer (y));
}
} // namespace

void copyPixels (juce::Image from, juce::Rectangle<int> area, juce::Image& into, juce::Point<int> to)
{
    eachRow (from, area, into, to, juce::Image::BitmapData::writeOnly,
             [width = area.getWidth()] (const auto& source, const auto& target, juce::uint8* dst, const juce::uint8* src)
             {
                 jassert (source.pixelFormat == target.pixelFormat);
                 juce::ignoreUnused (target);
                 std::memcpy (dst, src, (size_t) (source.pixelStride * width));
             });
}

void blendPixelsOver (juce::Image from, juce::Rectangle<int> area, juce::Image& into, juce::Point<int> to)
{
    eachRow (from, area, into, to, juce::Image::BitmapData::readWrite,
             [width = area.getWidth()] (const auto& source, const auto& target, juce::uint8* dst, const juce::uint8* src)
             {
                 jassert (source.pixelFormat == juce::Image::ARGB && target.pixelFormat == juce::Image::RGB);
                 for (int x = 0; x < width; ++x, src += source.pixelStride, dst += target.pixelStride)
                 {
                     const auto& pixel = *reinterpret_cast<const juce::PixelARGB*> (src);
                     // A transparent pixel leaves its target as the blend would.
                     if (pixel.getAlpha() != 0)
                         reinterpret_cast<juce::PixelRGB*> (dst)->blend (pixel);
                 }
             });
}
