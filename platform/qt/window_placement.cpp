#include "platform/qt/window_placement.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace platform {
namespace {

// The EWMH desktop number that means "every desktop".
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
// Source indication of a desktop change asked for by an ordinary program.
constexpr std::uint32_t kSourceApplication = 1;

xcb_connection_t* X11Connection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* connection, std::string_view name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

xcb_window_t RootOf(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The desktop the user is looking at, as the window manager publishes it on the root window;
// nothing without an EWMH window manager.
std::optional<std::uint32_t> CurrentDesktop(xcb_connection_t* connection) {
    const xcb_atom_t current = InternAtom(connection, "_NET_CURRENT_DESKTOP");
    if (current == XCB_ATOM_NONE)
        return std::nullopt;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, RootOf(connection), current, XCB_ATOM_CARDINAL, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    std::optional<std::uint32_t> desktop;
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
        desktop = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return desktop;
}

// The window's desktop before it is mapped (the window manager reads it when it maps the
// window) and, for a shown window, the request to move it there.
bool SetDesktop(xcb_connection_t* connection, QWidget& window, std::uint32_t desktop) {
    const xcb_atom_t property = InternAtom(connection, "_NET_WM_DESKTOP");
    if (property == XCB_ATOM_NONE)
        return false;
    // winId() makes the native window now, so the property is there before the first map.
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_void_cookie_t cookie = xcb_change_property_checked(
        connection, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_CARDINAL, 32, 1, &desktop);
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    const bool set = error == nullptr;
    std::free(error);
    if (window.isVisible()) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = property;
        event.data.data32[0] = desktop;
        event.data.data32[1] = kSourceApplication;
        xcb_send_event(connection, 0, RootOf(connection),
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
    }
    return set;
}

}  // namespace

bool ShowOnEveryDesktopOnTop(QWidget& window) {
    window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    xcb_connection_t* connection = X11Connection();
    return connection != nullptr && SetDesktop(connection, window, kAllDesktops);
}

bool BringToCurrentDesktop(QWidget& window) {
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr)
        return false;
    const std::optional<std::uint32_t> desktop = CurrentDesktop(connection);
    return desktop.has_value() && SetDesktop(connection, window, *desktop);
}

}  // namespace platform
