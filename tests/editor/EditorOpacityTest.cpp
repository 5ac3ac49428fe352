#include "support/GuiFixture.h"

#include <cmath>

// The editor declares itself opaque, so whatever holds it (the player's window, a host's) skips
// painting behind it on every frame. That is only right while its picture leaves no pixel
// uncovered: at any size, with margins where the proportions differ, in every view, during a
// reveal, and at a fractional device scale.

namespace
{
/** How many pixels of the editor's picture, painted over transparency, are not fully opaque. */
int uncoveredPixels (KorvelQuenraEditor& editor, float deviceScale)
{
    const int w = (int) std::ceil ((float) editor.getWidth() * deviceScale);
    const int h = (int) std::ceil ((float) editor.getHeight() * deviceScale);
    juce::Image image (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (deviceScale));
        editor.paintEntireComponent (g, false);
    }
    int uncovered = 0;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            uncovered += data.getPixelColour (x, y).getAlpha() != 255 ? 1 : 0;
    return uncovered;
}

struct View
{
    const char* name;
    int page;
    bool space, chop;
    float morph;
};
} // namespace

using EditorOpacity = GuiFixture;

TEST_F (EditorOpacity, EveryPixelIsCoveredAtEverySizeAndInEveryView)
{
    ASSERT_TRUE (editor->isOpaque());

    const juce::Point<int> sizes[] = {
        { 826, 624 },     // 70 %
        { 1003, 758 },    // 85 %
        { 1097, 829 },    // 93 %: the surface ends inside a pixel
        { 1534, 1160 },   // 130 %
        { 1003, 1200 },   // margins above and below
        { 2000, 892 },    // margins left and right
    };
    const View views[] = {
        { "colour", 0, false, false, 0.0f }, { "grains", 1, false, false, 0.0f },
        { "space", 0, true, false, 0.0f },   { "chop", 0, false, true, 0.0f },
        { "ruin", 0, false, false, 1.0f },
    };

    for (const auto size : sizes)
    {
        editor->setSize (size.x, size.y);
        for (const auto& v : views)
        {
            SCOPED_TRACE (std::string (v.name) + " at " + size.toString().toStdString());
            processor.setParameterFromUi ("morph", v.morph);
            processor.uiPage.exchange (v.page);
            processor.uiSpace.exchange (v.space);
            processor.uiChop.exchange (v.chop);
            surface().timerCallback();   // a changed view starts its reveal
            EXPECT_EQ (uncoveredPixels (*editor, 1.0f), 0) << "revealing";

            surface().transition.stop();
            surface().timerCallback();
            for (const float deviceScale : { 1.0f, 1.25f })
                EXPECT_EQ (uncoveredPixels (*editor, deviceScale), 0) << "device scale " << deviceScale;
        }
    }
}
