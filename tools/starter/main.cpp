// Ravlin: gets the EC driver installed and running. Run it once as root (sudo Ravlin); it shows
// nothing when the device opens. Message boxes are Qt dialogs when a display is present and
// lines on standard error otherwise.
#include <unistd.h>

#include <QApplication>
#include <memory>

#include "platform/qt/qt_display.h"
#include "platform/qt/qt_message_box.h"
#include "starter.h"

int main(int argc, char** argv) {
    std::unique_ptr<QApplication> app;
    if (platform::DisplayNamed()) {
        // A display that cannot be opened leaves the messages on standard error.
        platform::AllowOffscreenFallback();
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Ravlin"));
        platform::InstallQtMessageBoxIfDisplay();
    }
    return ravlin::RunStarter(geteuid() == 0);
}
