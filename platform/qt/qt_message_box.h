// Qt backend of the message-box layer, for programs with a display.
//
// A box requested from a worker thread is shown on the GUI thread while the worker waits for
// the answer, so widgets are only ever touched on the GUI thread.
//
// A program that ends (a termination signal) dismisses the boxes: the ones open close, and
// every box asked for afterwards answers at once without showing. A dismissed box answers
// with its most cautious button (OK, Cancel, No), so that nothing is started on the way out.
#pragma once

#include <atomic>
#include <vector>

#include "platform/message_box.h"

class QMessageBox;

namespace platform {

class QtMessageBox final : public MessageBoxBackend {
  public:
    MessageResult Show(const MessageBoxRequest& request) override;
    // On the GUI thread.
    void Dismiss();

  private:
    MessageResult ShowOnThisThread(const MessageBoxRequest& request);

    std::atomic<bool> dismissed_{false};
    std::vector<QMessageBox*> open_;  // GUI thread only; nested boxes last
};

// Dismisses the boxes of the installed Qt backend (nothing when none is installed).
void DismissQtMessageBoxes();

// Installs the Qt backend when a QApplication exists and its platform can show windows
// (not "offscreen" or "minimal"); otherwise leaves the current backend in place.
// Returns true when the Qt backend was installed.
bool InstallQtMessageBoxIfDisplay();

}  // namespace platform
