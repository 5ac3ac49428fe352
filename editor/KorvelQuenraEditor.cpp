#include "KorvelQuenraEditor.h"
#include "KorvelQuenraProcessor.h"

#include <cmath>

namespace
{
constexpr int designWidth = QuenraSurface::designWidth;
constexpr int designHeight = QuenraSurface::designHeight;
// Room left on the display around the window (title bar, task bars, host chrome).
constexpr int displayMarginWidth = 64;
constexpr int displayMarginHeight = 120;
} // namespace

KorvelQuenraEditor::KorvelQuenraEditor (KorvelQuenraProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), surface (p)
{
    // Read before the resize limits are set: setting them lays the editor out at once, and the
    // layout stores its own scale.
    const float storedScale = processor.uiScale.load();

    addAndMakeVisible (surface);
    // The margins here and the surface over the rest cover every pixel: whatever holds the
    // editor (the player's window, a host's) need not paint behind it on each frame.
    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (juce::roundToInt (designWidth * minScale), juce::roundToInt (designHeight * minScale),
                     juce::roundToInt (designWidth * maxScale), juce::roundToInt (designHeight * maxScale));
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio ((double) designWidth / (double) designHeight);

    surface.onScaleChosen = [this] (float scale) { applyScale (scale, true); };
    applyScale (storedScale, true);
}

KorvelQuenraEditor::~KorvelQuenraEditor() = default;

float KorvelQuenraEditor::fittedScale (float scale, std::optional<juce::Rectangle<int>> userArea)
{
    float s = juce::jlimit (minScale, maxScale, scale);
    if (userArea.has_value())
    {
        const float byHeight = (float) (userArea->getHeight() - displayMarginHeight) / (float) designHeight;
        const float byWidth = (float) (userArea->getWidth() - displayMarginWidth) / (float) designWidth;
        s = juce::jlimit (minScale, maxScale, juce::jmin (byHeight, byWidth, s));
    }
    return s;
}

void KorvelQuenraEditor::applyScale (float scale, bool fitToDisplay)
{
    std::optional<juce::Rectangle<int>> userArea;
    if (fitToDisplay)
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            userArea = display->userArea;

    const float s = fittedScale (scale, userArea);
    setSize (juce::roundToInt (designWidth * s), juce::roundToInt (designHeight * s));
}

void KorvelQuenraEditor::tickOnBlank()
{
    if (surface.isTimerRunning())
        surface.stopTimer();
    surface.timerCallback();
}

void KorvelQuenraEditor::paint (juce::Graphics& g)
{
    // The surface paints every pixel within its bounds opaque, over paper of its own; the
    // framework clips out only untransformed opaque children, so the margins alone are left here.
    const auto covered = surface.getBounds().toFloat().transformedBy (surface.getTransform());
    const int left = (int) std::ceil (covered.getX()), top = (int) std::ceil (covered.getY());
    g.excludeClipRegion ({ left, top, (int) std::floor (covered.getRight()) - left, (int) std::floor (covered.getBottom()) - top });
    g.fillAll (surface.look.palette.paper);
}

void KorvelQuenraEditor::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    if (width < 1 || height < 1)
        return;

    const float s = juce::jmin ((float) width / (float) designWidth, (float) height / (float) designHeight);
    surface.setTransform (juce::AffineTransform::scale (s));
    surface.setBounds (juce::roundToInt (((float) width - designWidth * s) / 2.0f / s),
                       juce::roundToInt (((float) height - designHeight * s) / 2.0f / s),
                       designWidth, designHeight);
    processor.uiScale.exchange (s);
    surface.showScale (s);

    if (onSizeChanged)
        onSizeChanged (width, height);
}
