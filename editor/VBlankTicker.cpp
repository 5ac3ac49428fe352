#include "VBlankTicker.h"

VBlankTicker::VBlankTicker (juce::Component& component, std::function<int()> rate, std::function<void()> tickToRun,
                            std::function<double()> clockToUse)
    : rateHz (std::move (rate)),
      tick (std::move (tickToRun)),
      clock (std::move (clockToUse)),
      attachment (&component, [this] { blank (clock()); })
{
}

void VBlankTicker::blank (double nowMs)
{
    // A tick due before the midpoint to the next blank falls on this one (the blank interval is
    // taken from the last one).
    intervalMs = lastBlankMs >= 0.0 ? nowMs - lastBlankMs : 0.0;
    const double halfBlank = 0.5 * juce::jlimit (0.0, 250.0, intervalMs);
    lastBlankMs = nowMs;

    // The period of the rate asked for now, so that a faster rate takes effect at once.
    const double periodMs = 1000.0 / juce::jmax (1, rateHz());
    if (lastDueMs >= 0.0 && nowMs + halfBlank < lastDueMs + periodMs)
        return;

    // Due times advance by whole periods, so the rate holds on average; after a stall (or with
    // blanks slower than the rate) they start again from now.
    lastDueMs = lastDueMs < 0.0 || lastDueMs + 2.0 * periodMs < nowMs ? nowMs : lastDueMs + periodMs;
    tick();
}
