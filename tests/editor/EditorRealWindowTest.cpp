#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "KorvelQuenraEditor.h"
#include "KorvelQuenraProcessor.h"
#include "kit/AudioFiles.h"
#include "kit/RepaintRecorder.h"
#include "WindowVisibility.h"
#include "support/ScreenTest.h"

#include <xcb/xcb.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

// The built plug-in's own window in a real X window, through the framework's VST3 hosting. Needs
// an X server: tools/test.sh starts Xvfb for it (support/ScreenTest.h); without a display the
// tests are skipped.

#ifdef KORVEL_VST3_BUNDLE

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::VST3PluginFormat& format)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::File (KORVEL_VST3_BUNDLE).getFullPathName());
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

TEST (EditorOnScreen, PluginViewOpensAtItsSizeAndClosesTwentyTimes)
{
    if (! screen::displayNamed())
        GTEST_SKIP() << "no X display; tools/test.sh runs this under Xvfb";

    juce::VST3PluginFormat format;
    auto plugin = loadPlugin (format);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    auto& desktop = juce::Desktop::getInstance();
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
            window.setContentNonOwned (view.get(), true);
            window.setVisible (true);
            ASSERT_NE (window.getPeer(), nullptr);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (25);

            EXPECT_TRUE (view->isShowing());
            EXPECT_EQ (view->getWidth(), 1003);
            EXPECT_EQ (view->getHeight(), 758);
            EXPECT_EQ (window.getContentComponent(), view.get());
            window.clearContentComponent();
        }
        view.reset();
        EXPECT_EQ (plugin->getActiveEditor(), nullptr);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    EXPECT_EQ (desktop.getNumComponents(), windowsBefore);
}

#endif

// isOnScreen against the real server, and the editor's tick while its window is hidden. The test
// changes the windows' state behind the framework's back on a connection of its own, as a window
// manager or a host would.

namespace
{
/** The test's own client of the server the framework uses; every change is synced before return,
    so the next question from any other connection sees it. */
struct TestClient
{
    TestClient()
    {
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == 0)
            return;
        connection = xcb_connect (name, nullptr);
        if (xcb_connection_has_error (connection) != 0)
        {
            xcb_disconnect (connection);
            connection = nullptr;
        }
    }

    ~TestClient()
    {
        if (connection != nullptr)
            xcb_disconnect (connection);
    }

    void sync() const { std::free (xcb_get_input_focus_reply (connection, xcb_get_input_focus (connection), nullptr)); }

    void unmap (xcb_window_t w) const { xcb_unmap_window (connection, w); sync(); }
    void map (xcb_window_t w) const { xcb_map_window (connection, w); sync(); }

    int mapState (xcb_window_t w) const
    {
        auto* reply = xcb_get_window_attributes_reply (connection, xcb_get_window_attributes (connection, w), nullptr);
        const int state = reply != nullptr ? reply->map_state : -1;
        std::free (reply);
        return state;
    }

    xcb_atom_t atom (const char* name) const
    {
        auto* reply = xcb_intern_atom_reply (connection, xcb_intern_atom (connection, 0, (uint16_t) std::strlen (name), name), nullptr);
        const auto a = reply != nullptr ? reply->atom : (xcb_atom_t) XCB_ATOM_NONE;
        std::free (reply);
        return a;
    }

    /** What a window manager writes on iconifying (3) or restoring (1) a window. */
    void setWmState (xcb_window_t w, uint32_t state) const
    {
        const auto wmState = atom ("WM_STATE");
        const uint32_t data[] = { state, 0 };
        xcb_change_property (connection, XCB_PROP_MODE_REPLACE, w, wmState, wmState, 32, 2, data);
        sync();
    }

    /** A mapped top-level window standing for a host's window that embeds an editor. */
    xcb_window_t createHostWindow (int width, int height) const
    {
        auto* screen = xcb_setup_roots_iterator (xcb_get_setup (connection)).data;
        const auto w = xcb_generate_id (connection);
        xcb_create_window (connection, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, (uint16_t) width, (uint16_t) height,
                           0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        map (w);
        return w;
    }

    void destroy (xcb_window_t w) const { xcb_destroy_window (connection, w); sync(); }

    xcb_connection_t* connection = nullptr;
};

xcb_window_t windowOf (const juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer != nullptr ? (xcb_window_t) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

/** Pumps the message loop until the condition holds or the deadline passes. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return true;
}

struct PlainWindow : juce::Component
{
    PlainWindow() { setSize (240, 160); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
};
} // namespace

TEST (EditorWindowVisibility, ComponentsWithoutAWindowCountAsOnScreen)
{
    // Headless tests and benchmarks record the repaints of components that have no peer.
    PlainWindow window;
    juce::Component child;
    window.addAndMakeVisible (child);
    EXPECT_TRUE (isOnScreen (window));
    EXPECT_TRUE (isOnScreen (child));
    window.setVisible (false);
    EXPECT_TRUE (isOnScreen (child));
}

TEST (EditorOnScreen, IsOnScreenFollowsTheWindowAndWhatHoldsIt)
{
    TestClient x;
    if (! screen::displayNamed() || x.connection == nullptr)
        GTEST_SKIP() << "no X display; tools/test.sh runs this under Xvfb";

    {
        SCOPED_TRACE ("own window unmapped and mapped again");
        PlainWindow window;
        juce::Component child;
        child.setBounds (10, 10, 50, 50);
        window.addAndMakeVisible (child);
        window.addToDesktop (0);
        window.setVisible (true);
        const auto w = windowOf (window);
        ASSERT_NE (w, 0u);
        ASSERT_TRUE (waitUntil ([&] { return x.mapState (w) == XCB_MAP_STATE_VIEWABLE; }));
        EXPECT_TRUE (isOnScreen (window));
        EXPECT_TRUE (isOnScreen (child));

        x.unmap (w);
        EXPECT_FALSE (isOnScreen (window));
        EXPECT_FALSE (isOnScreen (child));

        x.map (w);
        EXPECT_TRUE (isOnScreen (window));
        EXPECT_TRUE (isOnScreen (child));

        // A hidden child in a shown window paints nothing either.
        child.setVisible (false);
        EXPECT_FALSE (isOnScreen (child));
        EXPECT_TRUE (isOnScreen (window));
    }

    {
        // No window manager runs under Xvfb, so nobody iconifies: write WM_STATE as one would.
        // The window stays mapped, so only the state can make it count as hidden.
        SCOPED_TRACE ("minimised");
        PlainWindow window;
        window.addToDesktop (0);
        window.setVisible (true);
        const auto w = windowOf (window);
        ASSERT_TRUE (waitUntil ([&] { return x.mapState (w) == XCB_MAP_STATE_VIEWABLE; }));

        x.setWmState (w, 3);
        ASSERT_TRUE (window.getPeer()->isMinimised());
        EXPECT_FALSE (isOnScreen (window));

        x.setWmState (w, 1);
        ASSERT_FALSE (window.getPeer()->isMinimised());
        EXPECT_TRUE (isOnScreen (window));
    }

    {
        SCOPED_TRACE ("embedded in a host window that is unmapped");
        const auto host = x.createHostWindow (400, 300);
        {
            PlainWindow window;
            window.addToDesktop (0, (void*) (juce::pointer_sized_uint) host);
            window.setVisible (true);
            const auto w = windowOf (window);
            ASSERT_NE (w, 0u);
            ASSERT_TRUE (waitUntil ([&] { return x.mapState (w) == XCB_MAP_STATE_VIEWABLE; }));
            EXPECT_TRUE (isOnScreen (window));

            x.unmap (host);
            EXPECT_EQ (x.mapState (w), XCB_MAP_STATE_UNVIEWABLE);   // still mapped itself
            EXPECT_FALSE (isOnScreen (window));

            x.map (host);
            EXPECT_TRUE (isOnScreen (window));
        }
        x.destroy (host);
    }
}

// The surface's tick draws nothing into a window nobody can see, and repaints all of itself on
// the first tick after the window shows again (what it skipped is not known any more).
TEST (EditorOnScreen, HiddenEditorInvalidatesNothingAndRepaintsWhenShownAgain)
{
    TestClient x;
    if (! screen::displayNamed() || x.connection == nullptr)
        GTEST_SKIP() << "no X display; tools/test.sh runs this under Xvfb";

    KorvelQuenraProcessor processor;
    KorvelQuenraEditor editor (processor);
    double now = 1000.0;
    editor.surface.tickClock = [&now] { return now; };
    const auto tick = [&]
    {
        now += 33.0;
        editor.surface.timerCallback();
    };

    editor.addToDesktop (0);
    editor.setVisible (true);
    const auto w = windowOf (editor);
    ASSERT_NE (w, 0u);
    ASSERT_TRUE (waitUntil ([&] { return x.mapState (w) == XCB_MAP_STATE_VIEWABLE; }));

    auto& rec = testkit::RepaintRecorder::install (editor);
    for (int i = 0; i < 3; ++i)
        tick();
    rec.take();

    x.unmap (w);
    ASSERT_FALSE (isOnScreen (editor));
    for (int i = 0; i < 10; ++i)
    {
        // The animation runs on and the input level moves, as they would while playing.
        processor.inputEnvelope = (float) (i % 2);
        tick();
    }
    const auto whileHidden = rec.take();
    EXPECT_TRUE (whileHidden.isEmpty()) << whileHidden.getBounds().toString();

    x.map (w);
    ASSERT_TRUE (isOnScreen (editor));
    tick();
    const auto surfaceArea = editor.getLocalArea (&editor.surface, editor.surface.getLocalBounds())
                                 .getIntersection (editor.getLocalBounds());
    const auto afterShown = rec.take();
    EXPECT_TRUE (afterShown.containsRectangle (surfaceArea))
        << afterShown.getBounds().toString() << " of " << surfaceArea.toString();
}

// The wavetable studio's file chooser against the real server: IMPORT AUDIO opens one dialog, a
// file picked in it reaches the bank through the chooser's callback, and a dialog still open when
// the panel and then the editor close goes with them and loads nothing. The framework's own
// dialog is driven here; zenity or kdialog, where installed, are processes of their own.

namespace
{
template <typename ComponentType>
ComponentType* findChild (juce::Component& root)
{
    if (auto* found = dynamic_cast<ComponentType*> (&root))
        return found;
    for (auto* child : root.getChildren())
        if (auto* found = findChild<ComponentType> (*child))
            return found;
    return nullptr;
}

juce::TextButton* findButton (juce::Component& root, const juce::String& text)
{
    if (auto* button = dynamic_cast<juce::TextButton*> (&root); button != nullptr && button->getButtonText() == text)
        return button;
    for (auto* child : root.getChildren())
        if (auto* found = findButton (*child, text))
            return found;
    return nullptr;
}

/** The open dialogs of the framework's own file chooser. */
std::vector<juce::FileChooserDialogBox*> openChooserDialogs()
{
    std::vector<juce::FileChooserDialogBox*> boxes;
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (modal.getModalComponent (i)))
            boxes.push_back (box);
    return boxes;
}

/** Eight cycles of a 1024-sample saw, which the studio cuts into eight frames. */
juce::File writeSaw (const juce::File& file)
{
    juce::AudioBuffer<float> audio (1, 8192);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.8f * ((float) (i % 1024) / 512.0f - 1.0f));
    if (! testkit::writeWavFile (file, audio, 48000.0))
        return {};
    return file;
}
} // namespace

TEST (EditorOnScreen, WavetableChooserImportsWhatIsPickedAndClosesWithTheEditor)
{
    TestClient x;
    if (! screen::displayNamed() || x.connection == nullptr)
        GTEST_SKIP() << "no X display; tools/test.sh runs this under Xvfb";
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "zenity or kdialog is installed: the chooser is a process of its own there";

    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto saw = writeSaw (folder.getFile().getChildFile ("saw.wav"));
    ASSERT_TRUE (saw.existsAsFile());

    KorvelQuenraProcessor processor;
    auto editor = std::make_unique<KorvelQuenraEditor> (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);
    const auto w = windowOf (*editor);
    ASSERT_NE (w, 0u);
    ASSERT_TRUE (waitUntil ([&] { return x.mapState (w) == XCB_MAP_STATE_VIEWABLE; }));

    auto& studio = editor->surface.waveEditor;
    studio.open();
    ASSERT_TRUE (studio.isShowing());

    {
        SCOPED_TRACE ("a file picked in the dialog");
        studio.importButton.triggerClick();
        ASSERT_TRUE (waitUntil ([] { return ! openChooserDialogs().empty(); }))
            << "no dialog of the framework's own opened (a platform dialog may be installed)";
        auto* box = openChooserDialogs().front();
        auto* browser = findChild<juce::FileBrowserComponent> (*box);
        ASSERT_NE (browser, nullptr);
        auto* open = findButton (*box, browser->getActionVerb());
        ASSERT_NE (open, nullptr);

        browser->setRoot (folder.getFile());
        browser->setFileName (saw.getFileName());
        ASSERT_TRUE (waitUntil ([open] { return open->isEnabled(); }));
        open->triggerClick();

        ASSERT_TRUE (waitUntil ([&] { return openChooserDialogs().empty() && processor.colorWaves.copyFrames().size() == 8; }, 10000))
            << processor.colorWaves.copyFrames().size() << " frames; " << studio.getMessage();
        EXPECT_TRUE (waitUntil ([&] { return ! studio.isImporting(); }));
        EXPECT_EQ (studio.getMessage(), "8 frames / 1024 samples per source cycle");
    }

    {
        SCOPED_TRACE ("the dialog open while the panel and the editor close");
        const int revision = processor.colorWaves.revision();
        studio.importButton.triggerClick();
        ASSERT_TRUE (waitUntil ([] { return openChooserDialogs().size() == 1; }));
        // A second press replaces the dialog instead of stacking another.
        studio.importButton.onClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (openChooserDialogs().size(), 1u);

        studio.doneButton.onClick();
        EXPECT_FALSE (studio.isVisible());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        editor.reset();
        EXPECT_TRUE (waitUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (processor.colorWaves.revision(), revision);
        EXPECT_EQ (processor.colorWaves.copyFrames().size(), 8u);
    }
}
