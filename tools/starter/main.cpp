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

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<QApplication> app;
    if (HasDisplay()) {
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Ravlin"));
        platform::InstallQtMessageBoxIfDisplay();
    }
    return ravlin::RunStarter(geteuid() == 0);
}
