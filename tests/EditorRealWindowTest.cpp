/*
 * Opens and closes the built VST3 plug-in's editor in a real window twenty times. Each round
 * checks that the view keeps its 1003 by 758 size, and the test checks that no active editor or
 * desktop window is left behind. loadPlugin scans the bundle and creates one instance at 48 kHz
 * with 512-sample blocks, and haveDisplay decides whether the test runs at all.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The built plug-in's own window in a real X window, through the framework's VST3 hosting. Needs
// an X server: tools/test.sh starts Xvfb for it (see tests/CMakeLists.txt); without a display the
// test is skipped.

#ifdef KORVEL_VST3_BUNDLE

namespace
{
bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::VST3PluginFormat& format)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::File (KORVEL_VST3_BUNDLE).getFullPathName());
    // A bundle that yields no type, or more than one, returns null, which fails the caller's
    // non-null assertion instead of letting it pick one.
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return plugin;
}

/** A host window without buttons around the plug-in's view. */
struct HostWindow : juce::DocumentWindow
{
    HostWindow() : juce::DocumentWindow ("Korvel Quenra Free", juce::Colours::black, 0, true) {}
    void closeButtonPressed() override {}
};
} // namespace

TEST (EditorRealWindow, PluginViewOpensAtItsSizeAndClosesTwentyTimes)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display; tools/test.sh runs this under Xvfb";

    juce::VST3PluginFormat format;
    auto plugin = loadPlugin (format);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    auto& desktop = juce::Desktop::getInstance();
    // Counted before any round, so the final check catches a window that a round leaves on the
    // desktop.
    const int windowsBefore = desktop.getNumComponents();

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        std::unique_ptr<juce::AudioProcessorEditor> view (plugin->createEditorIfNeeded());
        ASSERT_NE (view, nullptr);
        EXPECT_EQ (plugin->getActiveEditor(), view.get());
        EXPECT_EQ (view->getWidth(), 1003);
        EXPECT_EQ (view->getHeight(), 758);

        {
            HostWindow window;
            window.setUsingNativeTitleBar (true);
            // The window does not own the view, since the unique_ptr does; clearing the content
            // below detaches the view before the window is destroyed at the end of the block.
            window.setContentNonOwned (view.get(), true);
            window.setVisible (true);
            ASSERT_NE (window.getPeer(), nullptr);
            // Gives the new peer time to map and lay out before the size and visibility checks.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (25);

            EXPECT_TRUE (view->isShowing());
            EXPECT_EQ (view->getWidth(), 1003);
            EXPECT_EQ (view->getHeight(), 758);
            EXPECT_EQ (window.getContentComponent(), view.get());
            window.clearContentComponent();
        }
        view.reset();
        // Deleting the view must also clear the plug-in's active editor, so the next round's
        // createEditorIfNeeded makes a new view instead of handing back a deleted one.
        EXPECT_EQ (plugin->getActiveEditor(), nullptr);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    EXPECT_EQ (desktop.getNumComponents(), windowsBefore);
}

#endif
