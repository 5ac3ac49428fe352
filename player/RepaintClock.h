#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "WindowVisibility.h"

#include <functional>
#include <optional>
#include <vector>

/** Sets the rate of the framework's repaint clock for the player's window: the display's refresh
    rate where the server reports one, the rate the window's content needs where it reports none,
    and a slow rate while nobody can see the window.

    On X11 the framework dispatches a window's pending repaints from a timer at its display's
    refresh rate, mapped or not, and takes 100 Hz where the server reports none (as Xvfb and VNC
    servers do, which have no refresh to follow): more wake-ups than the editor needs, whose
    animations run at 30 Hz, and 60 Hz in the chop view and a page's reveal. On an unmapped window
    those wake-ups of the timer and message threads are nearly all the program's cost. The
    framework reads the rate from its display list whenever it reads the window's bounds, so the
    rate is set by changing the listed rates and having the bounds read again.

    The re-read is asked for by an event sent to the window, which can wait unread in the
    framework's queue of the server's events when it arrives during another request of the
    framework's, until the next event comes. So the clock is checked against the window's blanks
    as they come, and the re-read asked for again when several in a row do not follow the rate
    set. Neither that nor a change of the rate wanted is asked for while a modal component is up,
    as the framework dismisses a pop-up menu over a window whose bounds it reads (a busy message
    thread, a menu's first paint among them, stretches the blanks too).

    The display list is the whole program's: a second window reading its bounds while the rates are
    low would take the low rate too. The player has one window, and an unmapped one gets no input
    that could open another, so this is for the player alone, not for an editor inside a host. */
class RepaintClock
{
public:
    /** The rate while hidden. The window's blanks drive the editor's tick, which then runs at
        this rate instead of its 10 Hz for an unseen window: it still keeps the view's state, and
        the window, mapped again, ticks at once (Player::windowBroughtToFront). Not 10 Hz: the
        framework restarts the window's timer only when its interval in milliseconds differs from
        the new rate in hertz, so 10 Hz would not take after a 100 Hz display's 10 ms, nor 100 Hz
        after 10 Hz's 100 ms; 5 Hz (200 ms) meets no display's rate. */
    static constexpr double hiddenRateHz = 5.0;

    /** How the bounds are read again; rereadWindowBounds unless a test counts the calls. */
    using Reread = std::function<bool (juce::ComponentPeer&)>;
    explicit RepaintClock (Reread reread = rereadWindowBounds);

    /** Blanks in a row off the rate set before the re-read is asked for again. */
    static constexpr int offBlanksBeforeAsking = 3;

    /** Follows whether the window of the peer can be seen and the rate its content needs where the
        server reports none (30 or 60 Hz), given the time between the window's last two blanks
        (0 when unknown); cheap while nothing has changed. */
    void follow (juce::ComponentPeer* peer, bool seen, double blankIntervalMs, double neededRateHz);

    bool isSlowed() const noexcept { return slowedPeer != nullptr; }

private:
    /** Gives the displays that report no rate the rate needed; true when a listed rate changed. */
    bool fillUnreported (double neededRateHz);
    void slow (juce::ComponentPeer& peer);
    void restore (double neededRateHz);
    /** Asks for the re-read again when the blanks are far from the rate the window should have. */
    void check (juce::ComponentPeer& peer, double blankIntervalMs);

    Reread reread;
    int offBlanks = 0;
    juce::ComponentPeer* slowedPeer = nullptr;
    juce::ComponentPeer* shownPeer = nullptr;   // the peer whose clock runs at the shown rates
    juce::Array<std::optional<double>> shownRates;
    std::vector<bool> unreported;                // per display: its rate is ours, the server has none
};
