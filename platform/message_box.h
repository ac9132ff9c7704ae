// One message-box call for the whole system: text, caption, icon and buttons.
//
// The process-wide backend decides how a box reaches the user: a Qt message box in a program
// with a display (see qt_message_box.h), standard error otherwise (the default), a recorder in
// tests (platform/testing/message_box_recorder.h). The call blocks until the user answers.
#pragma once

#include <string>

namespace platform {

enum class MessageIcon { None, Information, Question, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };
// Fixed values, so that a result stored or compared as a number keeps its meaning.
enum class MessageResult { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
};

class MessageBoxBackend {
  public:
    virtual ~MessageBoxBackend() = default;
    virtual MessageResult Show(const MessageBoxRequest& request) = 0;
};

MessageResult ShowMessageBox(const std::string& text, const std::string& caption,
                             MessageIcon icon = MessageIcon::None,
                             MessageButtons buttons = MessageButtons::Ok);

// Installs a backend for the whole process (nullptr restores standard error) and returns the
// previous one. The caller keeps ownership and keeps the backend alive while installed.
MessageBoxBackend* SetMessageBoxBackend(MessageBoxBackend* backend);

// Writes "caption: text" to standard error and answers with the first button.
class StderrMessageBox final : public MessageBoxBackend {
  public:
    MessageResult Show(const MessageBoxRequest& request) override;
};

}  // namespace platform
