#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** Runs a tick on the vertical blanks of a component's window, at the rate the tick asks for.

    The window's repaints are dispatched on its vertical blank anyway; a tick run there (just
    before the dispatch) has what it invalidated painted in the same wake-up, where a timer of its
    own wakes the timer and message threads once more for every tick. The ticks keep their rate on
    average on any display at least as fast, each falling on the blank nearest its time; on a
    slower display (or a slowed clock) every blank ticks. */
class VBlankTicker
{
public:
    /** rateHz: what the tick wants now, asked at every blank. clock: milliseconds. */
    VBlankTicker (juce::Component& component, std::function<int()> rateHz, std::function<void()> tick,
                  std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); });

    /** One vertical blank at this time; the attachment calls it with the clock's time. */
    void blank (double nowMs);

    /** The time between the last two blanks; 0 before there were two. */
    double blankIntervalMs() const noexcept { return intervalMs; }

private:
    std::function<int()> rateHz;
    std::function<void()> tick;
    std::function<double()> clock;
    double lastDueMs = -1.0;    // when the last tick was due
    double lastBlankMs = -1.0;
    double intervalMs = 0.0;
    juce::VBlankAttachment attachment;
};
