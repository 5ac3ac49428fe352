#include "surface/QuenraSurface.h"

#include "GestureRecorder.h"
#include "surface/SurfaceLayout.h"

namespace
{
/** Where x lies along an area, 0 at its left edge and 1 at its right, held to 0..1. */
float alongArea (float x, const juce::Rectangle<int>& area) noexcept
{
    return juce::jlimit (0.0f, 1.0f, (x - (float) area.getX()) / (float) area.getWidth());
}
} // namespace

void QuenraSurface::mouseDown (const juce::MouseEvent& event)
{
    // Touching the field takes over from a playing grain gesture, even without a drag.
    if (grainsPageShown && surfaceLayout::grainField.contains (event.x, event.y))
        processor.gestures.laneCommands[1].fetch_or (GestureCommand::stopPlayback);

    mouseDrag (event);
}

void QuenraSurface::mouseDrag (const juce::MouseEvent& event)
{
    const float x = event.position.x;

    if (grainsPageShown)
    {
        if (surfaceLayout::grainField.contains (event.x, event.y))
            processor.setParameterFromUi ("grainPosition", alongArea (x, surfaceLayout::grainField));
        return;
    }

    if (chopViewShown || ! surfaceLayout::sampleStrip.contains (event.x, event.y))
        return;

    processor.setParameterFromUi (spaceViewShown ? "spaceStart" : "layerPosition", alongArea (x, surfaceLayout::sampleStrip));
}
