// Qt backend of the message-box layer, for programs with a display.
//
// A box requested from a worker thread is shown on the GUI thread while the worker waits for
// the answer, so widgets are only ever touched on the GUI thread.
#pragma once

#include "platform/message_box.h"

namespace platform {

class QtMessageBox final : public MessageBoxBackend {
  public:
    MessageResult Show(const MessageBoxRequest& request) override;
};

// Installs the Qt backend when a QApplication exists and its platform can show windows
// (not "offscreen" or "minimal"); otherwise leaves the current backend in place.
// Returns true when the Qt backend was installed.
bool InstallQtMessageBoxIfDisplay();

}  // namespace platform
