#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef KORVEL_PLAYER_PROGRAM

namespace
{
    /** Test-side view of an X server: finds top-level windows, reads their properties, clicks. */
    struct XServer
    {
        explicit XServer (const std::string& name) : display (XOpenDisplay (name.c_str()))
        {
            // Windows of the program come and go between listing them and reading them; the default
            // handler would end this process on the BadWindow such a read gets.
            previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
            // With no window manager nobody has made the protocol atoms the framework looks up.
            if (display != nullptr)
                for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                    "WM_CHANGE_STATE", "WM_STATE" })
                    XInternAtom (display, name, False);
        }

        ~XServer()
        {
            if (display != nullptr)
                XCloseDisplay (display);
            XSetErrorHandler (previousHandler);
        }

        XErrorHandler previousHandler = nullptr;

        std::vector<Window> topLevelWindows() const
        {
            std::vector<Window> result;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
            {
                for (unsigned int i = 0; i < count; ++i)
                {
                    XWindowAttributes attributes {};
                    if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                        result.push_back (children[i]);
                }
                XFree (children);
            }
            return result;
        }

        juce::String className (Window w) const
        {
            XClassHint hint {};
            if (XGetClassHint (display, w, &hint) == 0)
                return {};
            const juce::String name = hint.res_class != nullptr ? hint.res_class : "";
            const juce::String instance = hint.res_name != nullptr ? hint.res_name : "";
            XFree (hint.res_name);
            XFree (hint.res_class);
            return instance == name ? name : instance + "/" + name;
        }

        juce::String title (Window w) const
        {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            // The framework stores the name as UTF-8 text in WM_NAME itself.
            if (XGetWindowProperty (display, w, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format, &items,
                                    &left, &data) == Success
                && data != nullptr)
            {
                const auto text = juce::String::fromUTF8 ((const char*) data, (int) items);
                XFree (data);
                return text;
            }
            return {};
        }

        juce::Rectangle<int> bounds (Window w) const
        {
            XWindowAttributes attributes {};
            XGetWindowAttributes (display, w, &attributes);
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates (display, w, DefaultRootWindow (display), 0, 0, &x, &y, &child);
            return { x, y, attributes.width, attributes.height };
        }

        std::vector<Window> windowsTitled (const juce::String& wanted) const
        {
            std::vector<Window> found;
            for (auto w : topLevelWindows())
                if (title (w) == wanted)
                    found.push_back (w);
            return found;
        }

        /** Polls until the condition holds or the time is up. */
        static bool waitFor (const std::function<bool()>& condition, int timeoutMs)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
            while (! condition())
            {
                if (juce::Time::getMillisecondCounter() > end)
                    return false;
                juce::Thread::sleep (20);
            }
            return true;
        }

        void click (int x, int y) const
        {
            XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
            XSync (display, False);
            juce::Thread::sleep (60);
            XTestFakeButtonEvent (display, 1, True, CurrentTime);
            XSync (display, False);
            juce::Thread::sleep (60);
            XTestFakeButtonEvent (display, 1, False, CurrentTime);
            XSync (display, False);
        }

        void requestClose (Window w) const
        {
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = w;
            event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent (display, w, False, NoEventMask, &event);
            XSync (display, False);
        }

        Display* display;
    };

    /** A 1920 x 1080 virtual screen of the test's own, so that no other test's window lies over
        the player's; no name when Xvfb is not installed or will not start. */
    struct PrivateScreen
    {
        PrivateScreen()
        {
            const char* const server = "/usr/bin/Xvfb";
            if (access (server, X_OK) != 0)
                return;

            for (int n = 200 + (int) (getpid() % 400), tries = 0; tries < 20 && name.empty(); ++tries, ++n)
            {
                const auto number = std::to_string (n);
                if (access (("/tmp/.X" + number + "-lock").c_str(), F_OK) == 0
                    || access (("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0)
                    continue;

                const auto display = ":" + number;
                pid = fork();
                if (pid == 0)
                {
                    prctl (PR_SET_PDEATHSIG, SIGTERM);   // never outlive the test
                    const int quiet = open ("/dev/null", O_WRONLY);
                    dup2 (quiet, 1);
                    dup2 (quiet, 2);
                    execl (server, "Xvfb", display.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                           "-noreset", (char*) nullptr);
                    _exit (127);
                }
                if (pid < 0)
                    return;

                for (int wait = 0; wait < 200; ++wait)
                {
                    if (auto* d = XOpenDisplay (display.c_str()))
                    {
                        XCloseDisplay (d);
                        name = display;
                        break;
                    }
                    if (waitpid (pid, nullptr, WNOHANG) == pid)
                    {
                        pid = -1;
                        break;
                    }
                    juce::Thread::sleep (25);
                }
                if (name.empty())
                    stop();
            }
        }

        ~PrivateScreen() { stop(); }

        void stop()
        {
            if (pid > 0)
            {
                kill (pid, SIGTERM);
                waitpid (pid, nullptr, 0);
            }
            pid = -1;
        }

        std::string name;
        pid_t pid = -1;
    };
}

// The built program on a real (virtual) screen: one centred window of the Player's size, the
// device dialog at most once, and a clean exit when the window is closed.
TEST (PlayerWindow, OpensOneCentredWindowAndQuitsWhenClosed)
{
    PrivateScreen screen;
    std::string displayName = screen.name;
    if (displayName.empty() && std::getenv ("DISPLAY") != nullptr)
        displayName = std::getenv ("DISPLAY");
    if (displayName.empty())
        GTEST_SKIP() << "no Xvfb and no DISPLAY";

    XServer x (displayName);
    ASSERT_NE (x.display, nullptr);
    const int screenWidth = DisplayWidth (x.display, DefaultScreen (x.display));
    const int screenHeight = DisplayHeight (x.display, DefaultScreen (x.display));

    juce::ChildProcess program;
    ASSERT_TRUE (program.start (juce::StringArray { "/usr/bin/env", "DISPLAY=" + juce::String (displayName),
                                                    KORVEL_PLAYER_PROGRAM }, 0));

    const juce::String title = "Korvel Quenra Free - Harmonic Color & Living Texture";
    std::vector<Window> mains;
    const bool opened = XServer::waitFor ([&] { mains = x.windowsTitled (title); return ! mains.empty(); }, 20000);
    if (! opened)
        program.kill();
    ASSERT_TRUE (opened) << "the player's window did not appear";

    // The window may be mapped before its content has sized it: wait for it to settle.
    const auto main = mains.front();
    juce::Rectangle<int> area;
    XServer::waitFor ([&]
    {
        const auto before = x.bounds (main);
        juce::Thread::sleep (200);
        area = x.bounds (main);
        return area == before && area.getWidth() > 128;
    }, 20000);
    EXPECT_EQ (x.windowsTitled (title).size(), 1u);
    EXPECT_EQ (x.className (main), "Korvel Quenra Free Player");

    EXPECT_EQ (area.getWidth(), 1003);
    EXPECT_EQ (area.getHeight(), 812);
    EXPECT_NEAR (area.getCentreX(), screenWidth / 2, 1);
    EXPECT_NEAR (area.getCentreY(), screenHeight / 2, 1);

    // "Audio / MIDI" sits at the right end of the band; ask for the dialog three times.
    const juce::String dialogTitle = "Korvel Quenra Free - Audio & MIDI";
    const int buttonX = area.getX() + 876 + 52, buttonY = area.getY() + 12 + 14;
    // On a loaded machine the program may still be busy when the first click arrives: click again
    // until the dialog shows (later clicks must not open a second one either way).
    bool dialogOpened = false;
    for (int attempt = 0; attempt < 8 && ! dialogOpened; ++attempt)
    {
        XRaiseWindow (x.display, main);
        x.click (buttonX, buttonY);
        dialogOpened = XServer::waitFor ([&] { return ! x.windowsTitled (dialogTitle).empty(); }, 3000);
    }
    EXPECT_TRUE (dialogOpened) << "the device dialog did not open";
    x.click (buttonX, buttonY);
    x.click (buttonX, buttonY);
    juce::Thread::sleep (500);
    EXPECT_EQ (x.windowsTitled (dialogTitle).size(), 1u);
    EXPECT_EQ (x.windowsTitled (title).size(), 1u);

    x.requestClose (main);
    const bool ended = program.waitForProcessToFinish (15000);
    if (! ended)
        program.kill();
    ASSERT_TRUE (ended) << "closing the window did not end the program";
    EXPECT_EQ (program.getExitCode(), 0u);
}

#endif
