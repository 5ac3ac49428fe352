#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The overlay that uncovers a change of world along a circle around the COLOR knob. It lies over
    every other child of the surface and never takes the mouse, so the new view stays usable. */
class QuenraTransition : public juce::Component
{
public:
    QuenraTransition();
    ~QuenraTransition() override;

    void start (juce::Image snapshot, bool grow, double nowMs);
    void update (double nowMs);
    void paint (juce::Graphics& g) override;
    void drawMasked (juce::Graphics& g, float innerRadius, float outerRadius, float opacity, bool wholeArea);

    juce::Image snapshot;
    double startMs = 0.0;
    float progress = 1.0f;
    bool grow = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenraTransition)
};
