#include <gtest/gtest.h>
#include "RepaintClock.h"
#include "VBlankTicker.h"
#include "support/ScreenTest.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace
{
juce::Array<juce::Displays::Display>& displayList()
{
    return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays;
}
} // namespace

/** The window's own blanks, on a real X server: at the rate its content needs where the server
    reports none (Xvfb), at the reported 100 Hz otherwise (whose 10 ms the framework's timer would
    take for a 10 Hz request it need not act on); slowed while the window is said to be hidden,
    back at the shown rate after. The blanks are looked at for their shortest interval over a
    while, which a busy machine can only lengthen, and only against bounds several times apart. */
TEST (RepaintClockOnScreen, SlowsTheWindowsBlanksWhileHiddenAndRestoresThem)
{
    if (! screen::displayNamed())
        GTEST_SKIP() << "no X display; tools/test.sh runs this under Xvfb";

    for (const std::optional<double> reported : { std::optional<double>(), std::optional<double> (100.0) })
    {
        SCOPED_TRACE (reported.has_value() ? "100 Hz reported" : "no rate reported");
        for (auto& display : displayList())
            display.verticalFrequencyHz = reported;

        juce::Component window;
        window.setSize (200, 120);
        window.addToDesktop (0);
        window.setVisible (true);
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);

        RepaintClock clock;
        bool seen = true;
        double needed = 30.0;
        double shortest = std::numeric_limits<double>::max();
        VBlankTicker ticker (window, [] { return 1000; },
                             [&]
                             {
                                 clock.follow (peer, seen, ticker.blankIntervalMs(), needed);
                                 if (ticker.blankIntervalMs() > 0.0)
                                     shortest = std::min (shortest, ticker.blankIntervalMs());
                             });
        const auto shortestOver = [&] (int ms)
        {
            shortest = std::numeric_limits<double>::max();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
            return shortest;
        };

        const auto& displays = displayList();
        shortestOver (300);
        const auto shownRate = reported.value_or (needed);
        for (const auto& display : displays)
            EXPECT_EQ (display.verticalFrequencyHz, shownRate);
        EXPECT_LT (shortestOver (500), 2.0 * 1000.0 / shownRate);
        if (! reported)
        {
            // The content needs 60 Hz now (a reveal, a drag), and then 30 again.
            needed = 60.0;
            shortestOver (300);
            EXPECT_EQ (displays.getFirst().verticalFrequencyHz, 60.0);
            EXPECT_LT (shortestOver (500), 1.5 * 1000.0 / 60.0);
            needed = 30.0;
            shortestOver (300);
            EXPECT_EQ (displays.getFirst().verticalFrequencyHz, 30.0);
            EXPECT_GT (shortestOver (500), 0.75 * 1000.0 / 30.0);
        }

        seen = false;
        shortestOver (300);   // the first blanks after the change may still come at the old rate
        EXPECT_TRUE (clock.isSlowed());
        for (const auto& display : displays)
            EXPECT_EQ (display.verticalFrequencyHz, RepaintClock::hiddenRateHz);
        EXPECT_GT (shortestOver (600), 0.5 * 1000.0 / RepaintClock::hiddenRateHz);

        seen = true;
        shortestOver (300);
        EXPECT_FALSE (clock.isSlowed());
        EXPECT_EQ (displays.getFirst().verticalFrequencyHz, shownRate);
        EXPECT_LT (shortestOver (500), 2.0 * 1000.0 / shownRate);
    }
    // The rates the server reports, for the tests after this one.
    const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).refresh();
}

/** A stuck re-read is asked for again after a few blanks off the rate in a row, not on one late
    blank; neither that nor another rate is asked for while a modal component (a pop-up menu) is
    up, which the framework would dismiss. */
TEST (RepaintClockOnScreen, AsksAgainAfterSeveralOffBlanksAndNeverUnderAModalComponent)
{
    if (! screen::displayNamed())
        GTEST_SKIP() << "no X display; tools/test.sh runs this under Xvfb";

    juce::Component window;
    window.setSize (200, 120);
    window.addToDesktop (0);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    int asked = 0;
    RepaintClock clock ([&asked] (juce::ComponentPeer& p) { ++asked; return rereadWindowBounds (p); });
    const auto follow = [&] (bool seen, double intervalMs, int times)
    {
        for (int i = 0; i < times; ++i)
            clock.follow (peer, seen, intervalMs, 30.0);
    };

    follow (true, 0.0, 1);
    EXPECT_EQ (asked, 1);   // a new window takes the shown rate
    const double shownMs = 1000.0 / displayList().getFirst().verticalFrequencyHz.value_or (0.0);
    follow (true, shownMs, 5);
    follow (true, 4.0 * shownMs, RepaintClock::offBlanksBeforeAsking - 1);
    follow (true, shownMs, 1);
    follow (true, 4.0 * shownMs, RepaintClock::offBlanksBeforeAsking - 1);
    EXPECT_EQ (asked, 1);   // late blanks, but never enough in a row
    follow (true, 4.0 * shownMs, 1);
    EXPECT_EQ (asked, 2);

    {
        juce::Component menu;
        menu.enterModalState (false);
        follow (true, 4.0 * shownMs, 3 * RepaintClock::offBlanksBeforeAsking);
        clock.follow (peer, true, shownMs, 60.0);   // nor for another rate needed
        EXPECT_EQ (asked, 2);
        menu.exitModalState (0);
    }

    follow (false, 0.0, 1);
    EXPECT_EQ (asked, 3);   // slowed
    const double hiddenMs = 1000.0 / RepaintClock::hiddenRateHz;
    follow (false, hiddenMs, 5);
    EXPECT_EQ (asked, 3);
    follow (false, shownMs, RepaintClock::offBlanksBeforeAsking);
    EXPECT_EQ (asked, 4);   // the slowing did not take: asked again
    follow (true, hiddenMs, 1);
    EXPECT_EQ (asked, 5);   // restored
    EXPECT_FALSE (clock.isSlowed());
}
