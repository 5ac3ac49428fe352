#include "render/PixelBlit.h"

void blitPixelForPixel (juce::Graphics& g, const juce::Image& picture, const juce::AffineTransform& toUnits)
{
    juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (1.0f);
    g.drawImageTransformed (picture, toUnits);
}
