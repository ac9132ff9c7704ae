/*
 * Checks the environment for a display and gives Qt a list of platforms to try, ending with one
 * that needs no display.
 */
#include "platform/qt/qt_display.h"

#include <QGuiApplication>
#include <cstdlib>

namespace platform {
namespace {

bool g_fallbackAllowed = false;

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayNamed() {
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

void AllowOffscreenFallback() {
    if (Set("QT_QPA_PLATFORM"))
        return;
    setenv("QT_QPA_PLATFORM", Set("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen",
           1);
    // Set only here, so an off-screen platform the user chose is not reported as a fallback.
    g_fallbackAllowed = true;
}

bool DisplayFellBack() {
    return g_fallbackAllowed && QGuiApplication::platformName() == QLatin1String("offscreen");
}

}  // namespace platform
