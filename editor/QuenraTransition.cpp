/*
 * Sets up the overlay that plays a world change and records where a transition starts: the
 * snapshot image, the direction, the start time, and progress set back to zero.
 */
#include "QuenraTransition.h"

QuenraTransition::QuenraTransition()
{
    // Neither the overlay nor any child takes clicks, so input reaches the view underneath during
    // the transition.
    setInterceptsMouseClicks (false, false);
}

QuenraTransition::~QuenraTransition() = default;

void QuenraTransition::start (juce::Image image, bool growing, double nowMs)
{
    snapshot = std::move (image);
    grow = growing;
    startMs = nowMs;
    // Progress restarts at 0 here; the header default of 1 leaves an idle overlay counted as
    // finished.
    progress = 0.0f;
}

void QuenraTransition::update (double) {}

void QuenraTransition::paint (juce::Graphics&) {}

void QuenraTransition::drawMasked (juce::Graphics&, float, float, float, bool) {}
