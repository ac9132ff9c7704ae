// Where the window manager puts a top-level window that must be seen: on every virtual desktop
// (so on the one the user is looking at, also after a switch) and above the other windows, or
// on the desktop the user is looking at.
#pragma once

class QWidget;

namespace platform {

// Call before the window is first shown. On X11 it sets the window's desktop to "all
// desktops" (_NET_WM_DESKTOP 0xFFFFFFFF, which EWMH window managers honour when they map it)
// and asks to be kept above the others (_NET_WM_STATE_ABOVE, through Qt's stays-on-top hint).
// On other platforms only the stays-on-top hint applies; the compositor places the window.
// Returns whether the desktop could be set.
bool ShowOnEveryDesktopOnTop(QWidget& window);

// Puts the window on the desktop the user is looking at: before it is shown (the window
// manager maps it there) or while it is shown elsewhere (the EWMH move request). Without an
// EWMH window manager there are no desktops and nothing happens; returns whether it was set.
bool BringToCurrentDesktop(QWidget& window);

}  // namespace platform
