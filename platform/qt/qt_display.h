// Whether a Qt program can show windows, and a safe start when the display it names is gone.
#pragma once

namespace platform {

// True when the environment names a display (DISPLAY, WAYLAND_DISPLAY) or the user chose a Qt
// platform (QT_QPA_PLATFORM).
bool DisplayNamed();

// Call before the QApplication is made. A display that cannot be opened (a stale DISPLAY, or
// one whose authority this user lacks, as under sudo in a forwarded X session) would abort the
// program inside Qt; without a platform chosen by the user this lets Qt fall back to the
// off-screen platform instead.
void AllowOffscreenFallback();

// After the QApplication is made: true when Qt took that fallback.
bool DisplayFellBack();

}  // namespace platform
