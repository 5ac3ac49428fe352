#pragma once

// Tests that need an X server are in suites whose names end in "OnScreen": tests/CMakeLists.txt
// runs exactly those once more under the Xvfb server of tools/test.sh, while every other entry
// runs without a display. Asking for a display from any other suite fails the test, so a new
// screen test cannot be left out of that run unseen.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace screen
{
inline void expectScreenSuite()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_NE (test, nullptr);
    EXPECT_TRUE (juce::String (test->test_suite_name()).endsWith ("OnScreen"))
        << test->test_suite_name() << " needs a screen: its name must end in OnScreen (tests/CMakeLists.txt)";
}

/** Whether DISPLAY names an X server to open windows on. */
inline bool displayNamed()
{
    expectScreenSuite();
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

/** Whether the framework found a display (it may fall back to :0 without DISPLAY). */
inline bool frameworkHasDisplay()
{
    expectScreenSuite();
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace screen
