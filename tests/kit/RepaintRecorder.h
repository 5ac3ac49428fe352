#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testkit
{
/** Collects, in a top-level component's coordinates, every area that the component or any of its
    children invalidates, as a window's peer would. Without a peer (headless tests, benchmarks)
    the framework drops those requests; this keeps them, so a paint can be clipped to exactly what
    a real window would repaint.

    Installed as the component's cached image, which receives every invalidation that reaches the
    top; it caches nothing and never paints (paintEntireComponent paints the component as usual). */
class RepaintRecorder : private juce::CachedComponentImage
{
public:
    /** Installs itself on `top`, which keeps it until removed or until `top` is destroyed. */
    static RepaintRecorder& install (juce::Component& top);

    /** Everything invalidated since the last call, and a clean slate after it. */
    juce::RectangleList<int> take();

    const juce::RectangleList<int>& invalidated() const noexcept { return pending; }

private:
    explicit RepaintRecorder (juce::Component& c) : component (c) {}

    void paint (juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override {}

    juce::Component& component;
    juce::RectangleList<int> pending;
};
} // namespace testkit
