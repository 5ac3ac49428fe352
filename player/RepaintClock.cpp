#include "RepaintClock.h"

namespace
{
juce::Array<juce::Displays::Display>& displayList()
{
    // The list the framework keeps (and reads anew on a change of screens); only its getter is const.
    return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays;
}

bool modalComponentIsUp()
{
    return juce::Component::getCurrentlyModalComponent() != nullptr;
}
} // namespace

RepaintClock::RepaintClock (Reread rereadToUse) : reread (std::move (rereadToUse)) {}

void RepaintClock::follow (juce::ComponentPeer* peer, bool seen, double blankIntervalMs, double neededRateHz)
{
    if (slowedPeer != nullptr && (seen || slowedPeer != peer))
        restore (neededRateHz);
    if (peer == nullptr)
        return;

    if (! seen)
    {
        if (slowedPeer == nullptr)
            slow (*peer);
        else
            check (*peer, blankIntervalMs);
        return;
    }

    // A new window, another rate needed, or the framework has read the display list anew.
    if (fillUnreported (neededRateHz) || shownPeer != peer)
    {
        if (reread (*peer))
            shownPeer = peer;
    }
    else
    {
        check (*peer, blankIntervalMs);
    }
}

bool RepaintClock::fillUnreported (double neededRateHz)
{
    auto& displays = displayList();
    unreported.resize ((size_t) displays.size(), false);
    bool changed = false;
    for (int i = 0; i < displays.size(); ++i)
    {
        auto& rate = displays.getReference (i).verticalFrequencyHz;
        if (rate.value_or (0.0) <= 0.0)
            unreported[(size_t) i] = true;   // none reported (again, after the framework read the list anew)
        else if (! unreported[(size_t) i] || rate == neededRateHz || modalComponentIsUp())
            continue;
        rate = neededRateHz;
        changed = true;
    }
    return changed;
}

void RepaintClock::check (juce::ComponentPeer& peer, double blankIntervalMs)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (peer.getBounds());
    if (display == nullptr || blankIntervalMs <= 0.0 || display->verticalFrequencyHz.value_or (0.0) <= 0.0)
        return;
    const double expectedMs = 1000.0 / *display->verticalFrequencyHz;
    // Loose bounds: the framework's timer rounds to whole milliseconds.
    const bool off = blankIntervalMs < 0.5 * expectedMs || blankIntervalMs > 2.0 * expectedMs;
    offBlanks = off ? offBlanks + 1 : 0;
    if (offBlanks >= offBlanksBeforeAsking && ! modalComponentIsUp())
    {
        offBlanks = 0;
        reread (peer);
    }
}

void RepaintClock::slow (juce::ComponentPeer& peer)
{
    offBlanks = 0;
    auto& displays = displayList();
    shownRates.clearQuick();
    for (auto& display : displays)
    {
        shownRates.add (display.verticalFrequencyHz);
        display.verticalFrequencyHz = hiddenRateHz;
    }

    if (reread (peer))
    {
        slowedPeer = &peer;
        return;
    }

    // Not sent: the window keeps its clock, and the list its rates.
    for (int i = 0; i < displays.size(); ++i)
        displays.getReference (i).verticalFrequencyHz = shownRates[i];
}

void RepaintClock::restore (double neededRateHz)
{
    offBlanks = 0;
    // When the framework has read the list anew meanwhile, its rates are the real ones already.
    auto& displays = displayList();
    bool untouched = displays.size() == shownRates.size();
    for (const auto& display : displays)
        untouched = untouched && display.verticalFrequencyHz == hiddenRateHz;
    if (untouched)
        for (int i = 0; i < displays.size(); ++i)
            displays.getReference (i).verticalFrequencyHz = shownRates[i];
    else
        unreported.clear();
    fillUnreported (neededRateHz);

    if (juce::ComponentPeer::isValidPeer (slowedPeer))
        reread (*slowedPeer);
    shownPeer = slowedPeer;
    slowedPeer = nullptr;
}
