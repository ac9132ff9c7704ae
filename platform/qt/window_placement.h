// Where the window manager puts a top-level window that must be seen: on every virtual desktop
// (so on the one the user is looking at, also after a switch) and above the other windows.
#pragma once

class QWidget;

namespace platform {

// Call before the window is first shown. On X11 it sets the window's desktop to "all
// desktops" (_NET_WM_DESKTOP 0xFFFFFFFF, which EWMH window managers honour when they map it)
// and asks to be kept above the others (_NET_WM_STATE_ABOVE, through Qt's stays-on-top hint).
// On other platforms only the stays-on-top hint applies; the compositor places the window.
// Returns whether the desktop could be set.
bool ShowOnEveryDesktopOnTop(QWidget& window);

}  // namespace platform
