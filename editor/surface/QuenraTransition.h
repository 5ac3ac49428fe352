#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The overlay that uncovers a change of world along a circle around the COLOR knob. It lies over
    every other child of the surface and never takes the mouse, so the new view stays usable.

    It holds a picture of the surface as it was before the change and, over 720 ms, either lets
    the new view grow out of the centre (the picture is drawn outside a widening disc) or lets the
    old picture shrink into it. Message thread only. */
class QuenraTransition : public juce::Component
{
public:
    static constexpr float centreX = 666.0f;
    static constexpr float centreY = 334.0f;
    static constexpr double durationMs = 720.0;
    static constexpr float edgeWidth = 12.0f;   // the soft edge: 4 rings of 3
    static constexpr int edgeRings = 4;
    static constexpr float radiusMargin = 24.0f;

    QuenraTransition();
    ~QuenraTransition() override;

    /** Takes the picture and runs from progress 0; replaces a running transition. The picture
        holds `pictureScale` pixels per unit (a picture taken at the device scale stays sharp). */
    void start (juce::Image snapshot, bool grow, double nowMs, float pictureScale = 1.0f);

    /** Advances a visible transition; at the end hides the overlay and drops the picture. */
    void update (double nowMs);

    /** Hides the overlay at once and drops the picture (back to idle). */
    void stop();

    void paint (juce::Graphics& g) override;

    /** Draws the picture clipped to the outside of innerRadius (wholeArea) or to the ring between
        the two radii (a full disc when innerRadius is 0); a radius not above 0 adds no edge. */
    void drawMasked (juce::Graphics& g, float innerRadius, float outerRadius, float opacity, bool wholeArea);

    /** Cubic in, cubic out, meeting at 0.5. */
    static float ease (float p) noexcept;

    /** Distance from the centre to the farthest corner of the overlay plus the margin. */
    float revealRadius() const noexcept;

    juce::Image snapshot;
    float snapshotScale = 1.0f;
    double startMs = 0.0;
    float progress = 1.0f;
    bool grow = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenraTransition)
};
