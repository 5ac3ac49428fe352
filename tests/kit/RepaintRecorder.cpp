/*
 * Implements the recorder's cached-image hooks. Each invalidation is added to a pending list in
 * the component's own coordinates, clipped to its bounds. take hands the list over and empties it.
 */
#include "kit/RepaintRecorder.h"

namespace testkit
{
RepaintRecorder& RepaintRecorder::install (juce::Component& top)
{
    auto* recorder = new RepaintRecorder (top);
    top.setCachedComponentImage (recorder);
    return *recorder;
}

juce::RectangleList<int> RepaintRecorder::take()
{
    auto areas = pending;
    pending.clear();
    return areas;
}

void RepaintRecorder::paint (juce::Graphics& g)
{
    component.paintEntireComponent (g, false);
}

bool RepaintRecorder::invalidateAll()
{
    pending.add (component.getLocalBounds());
    return true;
}

bool RepaintRecorder::invalidate (const juce::Rectangle<int>& area)
{
    pending.add (area.getIntersection (component.getLocalBounds()));
    return true;
}
} // namespace testkit
