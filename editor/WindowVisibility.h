#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Whether anything a component paints could reach the screen now.

    False when the component or one of its parents is hidden, or when its top-level window exists
    and cannot be seen: minimised (WM_STATE iconic), or, on X11, not viewable because the window
    itself or any ancestor is unmapped, which covers a host window that embeds the plug-in editor
    and hides it. JUCE ignores UnmapNotify, so without this check an unmapped window keeps
    repainting.

    True when the component has no peer at all (headless tests and benchmarks, where a repaint
    goes nowhere and the tests record the requests), and whenever the X server cannot be asked:
    a missed frame is worse than a wasted one.

    Cheap enough for every editor tick: one round trip to the X server on a connection opened once
    and kept, no round trip without a peer. Call it on the message thread. */
bool isOnScreen (const juce::Component& component);

/** Makes the framework read the bounds of a top-level window again, as it does when the window
    system reports a move or resize; on X11 by a ConfigureNotify sent to the window, which the
    framework handles by asking the server for the bounds. That is also when it takes its
    display's refresh rate for the window's repaint clock. False where nothing could be sent. */
bool rereadWindowBounds (const juce::ComponentPeer& peer);
