// Ravlin: gets the EC driver installed and running. Run it once as root (sudo Ravlin); it shows
// nothing when the device opens. Message boxes are Qt dialogs when a display is present and
// lines on standard error otherwise.
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "platform/qt/qt_message_box.h"
#include "starter.h"

namespace {

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// A display that cannot be opened (sudo keeps DISPLAY, but root may lack its authority, as in
// a forwarded X session) would otherwise end the program before it opens the library. The
// platform list lets Qt fall back to the off-screen platform, and the messages then go to
// standard error. A platform the user chose is left as it is.
void AllowFallbackFromTheDisplay() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen != nullptr && *chosen != '\0')
        return;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool onWayland = wayland != nullptr && *wayland != '\0';
    setenv("QT_QPA_PLATFORM", onWayland ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<QApplication> app;
    if (HasDisplay()) {
        AllowFallbackFromTheDisplay();
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Ravlin"));
        platform::InstallQtMessageBoxIfDisplay();
    }
    return ravlin::RunStarter(geteuid() == 0);
}
