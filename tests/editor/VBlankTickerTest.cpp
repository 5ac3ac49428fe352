#include <gtest/gtest.h>
#include "KorvelQuenraEditor.h"
#include "KorvelQuenraProcessor.h"
#include "VBlankTicker.h"
#include "support/ScreenTest.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace
{
/** Blanks at a display's rate, each a little early or late as the framework's millisecond timer
    places them; returns the tick times. */
std::vector<double> ticksOver (double blankHz, const std::function<int (double)>& rateAt, double seconds)
{
    juce::Component component;
    std::vector<double> ticks;
    double now = 0.0;
    VBlankTicker ticker (component, [&] { return rateAt (now); }, [&] { ticks.push_back (now); });
    const double period = 1000.0 / blankHz;
    for (int i = 0; i * period < seconds * 1000.0; ++i)
    {
        now = i * period + (i % 3 == 0 ? 0.9 : i % 3 == 1 ? -0.6 : 0.2);
        ticker.blank (now);
    }
    return ticks;
}

double longestGap (const std::vector<double>& ticks)
{
    double gap = 0.0;
    for (size_t i = 1; i < ticks.size(); ++i)
        gap = std::max (gap, ticks[i] - ticks[i - 1]);
    return gap;
}
} // namespace

TEST (VBlankTicker, HoldsTheRateAskedForOnAnyDisplayAtLeastAsFast)
{
    struct Case { double blankHz; int rate; };
    const Case cases[] = { { 60, 30 }, { 60, 60 }, { 60, 10 }, { 100, 30 }, { 100, 60 }, { 144, 30 },
                           { 144, 60 }, { 75, 30 }, { 75, 60 }, { 10, 10 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.blankHz) + " Hz blanks, " + juce::String (c.rate) + " Hz asked");
        const auto ticks = ticksOver (c.blankHz, [&] (double) { return c.rate; }, 10.0);
        EXPECT_NEAR ((double) ticks.size(), 10.0 * c.rate, 2.0);
        // Each tick falls on the blank nearest its time: two ticks are at most a period and a
        // blank apart (and the blanks' own lateness).
        EXPECT_LE (longestGap (ticks), 1000.0 / c.rate + 1000.0 / c.blankHz + 2.0);
    }
}

TEST (VBlankTicker, TicksEveryBlankOfASlowerDisplayAndTakesAFasterRateAtOnce)
{
    // Blanks slower than the rate: each one ticks, none is skipped.
    EXPECT_EQ (ticksOver (10.0, [] (double) { return 60; }, 2.0).size(), 20u);

    // 30 Hz, then 60 Hz from 500 ms on: the first blank after the switch that is a 60 Hz period
    // past the last tick takes the new rate.
    const auto ticks = ticksOver (60.0, [] (double now) { return now < 500.0 ? 30 : 60; }, 1.0);
    const auto firstFast = std::find_if (ticks.begin(), ticks.end(), [] (double t) { return t >= 500.0; });
    ASSERT_NE (firstFast, ticks.end());
    EXPECT_LT (*firstFast, 500.0 + 1000.0 / 60.0 + 1.0);
    EXPECT_NEAR ((double) std::count_if (firstFast, ticks.end(), [] (double) { return true; }), 30.0, 2.0);
}

/** An editor in a real window: once its window's blanks come, they tick the surface and its own
    timer stops. */
TEST (VBlankTickerOnScreen, TicksAnEditorsSurfaceInARealWindow)
{
    if (! screen::displayNamed())
        GTEST_SKIP() << "no X display; tools/test.sh runs this under Xvfb";

    KorvelQuenraProcessor processor;
    KorvelQuenraEditor editor (processor);
    int ticks = 0;
    editor.surface.onTick = [&ticks] { ++ticks; };
    EXPECT_TRUE (editor.surface.isTimerRunning());   // no window yet: the timer ticks

    editor.addToDesktop (0);
    editor.setVisible (true);
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (ticks < 5 && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_GE (ticks, 5);
    EXPECT_FALSE (editor.surface.isTimerRunning());
    EXPECT_GT (editor.surfaceTicker.blankIntervalMs(), 0.0);
    editor.surface.onTick = nullptr;
}
