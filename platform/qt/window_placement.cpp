#include "platform/qt/window_placement.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

// The EWMH desktop number that means "every desktop".
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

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

}  // namespace

bool ShowOnEveryDesktopOnTop(QWidget& window) {
    window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr)
        return false;
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t desktop = InternAtom(connection, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE)
        return false;
    // winId() makes the native window now, so the property is there before the first map.
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_void_cookie_t cookie = xcb_change_property_checked(
        connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    const bool set = error == nullptr;
    std::free(error);
    return set;
}

}  // namespace platform
