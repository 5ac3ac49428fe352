#include "WindowVisibility.h"

#if JUCE_LINUX || JUCE_BSD
 #include <xcb/xcb.h>
 #include <cstdlib>
 #include <cstring>
 #include <optional>
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
/** A connection of our own to the server that holds the framework's windows (the framework's
    Display is internal to it; window ids are server-wide, so any client may ask about them).
    xcb rather than Xlib: the two questions below travel together in one round trip, and an error
    comes back as a value instead of through Xlib's process-wide error handler. */
class ServerView
{
public:
    static ServerView& get()
    {
        static ServerView view;
        return view;
    }

    /** Whether the window is viewable and not iconic; nullopt when the server cannot be asked. */
    std::optional<bool> canBeSeen (xcb_window_t window)
    {
        if (connection == nullptr || xcb_connection_has_error (connection) != 0)
            return std::nullopt;

        const auto attributesCookie = xcb_get_window_attributes (connection, window);
        const auto stateCookie = xcb_get_property (connection, 0, window, wmState, wmState, 0, 1);

        xcb_generic_error_t* error = nullptr;
        auto* attributes = xcb_get_window_attributes_reply (connection, attributesCookie, &error);
        std::free (error);
        error = nullptr;
        auto* state = xcb_get_property_reply (connection, stateCookie, &error);
        std::free (error);

        std::optional<bool> result;
        if (attributes != nullptr)
            result = attributes->map_state == XCB_MAP_STATE_VIEWABLE && ! isIconic (state);
        else if (xcb_connection_has_error (connection) == 0)
            result = false;   // the window is gone: nothing of it can be seen

        std::free (attributes);
        std::free (state);
        return result;
    }

    /** Sends the window a ConfigureNotify of its current geometry, as a window manager does for a
        synthetic move (ICCCM 4.1.5): to the clients that listen to the window's structure. */
    bool sendConfigureNotify (xcb_window_t window)
    {
        if (connection == nullptr || xcb_connection_has_error (connection) != 0)
            return false;

        xcb_configure_notify_event_t event {};
        event.response_type = XCB_CONFIGURE_NOTIFY;
        event.event = window;
        event.window = window;
        event.above_sibling = XCB_NONE;
        auto* geometry = xcb_get_geometry_reply (connection, xcb_get_geometry (connection, window), nullptr);
        if (geometry == nullptr)
            return false;   // the window is gone
        event.x = geometry->x;
        event.y = geometry->y;
        event.width = geometry->width;
        event.height = geometry->height;
        event.border_width = geometry->border_width;
        std::free (geometry);

        // xcb sends exactly 32 bytes from the buffer it is given; the event itself is shorter.
        char wire[32] {};
        static_assert (sizeof (event) <= sizeof (wire));
        std::memcpy (wire, &event, sizeof (event));
        xcb_send_event (connection, 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, wire);
        return xcb_flush (connection) > 0;
    }

private:
    ServerView()
    {
        // The framework's own choice of server, so both connections reach the same one.
        const char* name = std::getenv ("DISPLAY");
        connection = xcb_connect (name != nullptr && *name != 0 ? name : ":0.0", nullptr);
        if (xcb_connection_has_error (connection) != 0)
        {
            xcb_disconnect (connection);
            connection = nullptr;
            return;
        }

        // Created when missing: a window manager may start after us and set it then.
        static constexpr char atomName[] = "WM_STATE";
        const auto cookie = xcb_intern_atom (connection, 0, (uint16_t) (sizeof (atomName) - 1), atomName);
        if (auto* reply = xcb_intern_atom_reply (connection, cookie, nullptr))
        {
            wmState = reply->atom;
            std::free (reply);
        }
    }

    ~ServerView()
    {
        if (connection != nullptr)
            xcb_disconnect (connection);
    }

    /** ICCCM: WM_STATE's first word is the state; 3 is IconicState. */
    bool isIconic (xcb_get_property_reply_t* state) const
    {
        if (state == nullptr || wmState == XCB_ATOM_NONE || state->type != wmState || state->format != 32
            || xcb_get_property_value_length (state) < 4)
            return false;
        return *static_cast<const uint32_t*> (xcb_get_property_value (state)) == 3;
    }

    xcb_connection_t* connection = nullptr;
    xcb_atom_t wmState = XCB_ATOM_NONE;

    JUCE_DECLARE_NON_COPYABLE (ServerView)
};
#endif
} // namespace

bool isOnScreen (const juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return true;

    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

   #if JUCE_LINUX || JUCE_BSD
    const auto window = (xcb_window_t) (juce::pointer_sized_uint) peer->getNativeHandle();
    if (window != 0)
        if (const auto seen = ServerView::get().canBeSeen (window))
            return *seen;
   #endif

    return ! peer->isMinimised();
}

bool rereadWindowBounds (const juce::ComponentPeer& peer)
{
   #if JUCE_LINUX || JUCE_BSD
    const auto window = (xcb_window_t) (juce::pointer_sized_uint) peer.getNativeHandle();
    return window != 0 && ServerView::get().sendConfigureNotify (window);
   #else
    juce::ignoreUnused (peer);
    return false;
   #endif
}
