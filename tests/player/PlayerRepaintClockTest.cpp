#include <gtest/gtest.h>
#include "RepaintClock.h"
#include "VBlankTicker.h"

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

/** The window's own blanks, on a real X server: slowed while it is said to be hidden, back at the
    shown rate after, where the server reports no rate (Xvfb) and where it reports 100 Hz (whose
    10 ms the framework's timer would take for a 10 Hz request it need not act on). The blanks are
    looked at for their shortest interval over a while, which a busy machine can only lengthen,
    and only against bounds several times apart. */
TEST (RepaintClock, SlowsTheWindowsBlanksWhileHiddenAndRestoresThem)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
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
        double shortest = std::numeric_limits<double>::max();
        VBlankTicker ticker (window, [] { return 1000; },
                             [&]
                             {
                                 clock.follow (peer, seen, ticker.blankIntervalMs());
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
        const auto shownRate = reported.value_or (RepaintClock::unreportedRateHz);
        for (const auto& display : displays)
            EXPECT_EQ (display.verticalFrequencyHz, shownRate);
        EXPECT_LT (shortestOver (500), 2.0 * 1000.0 / shownRate);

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
