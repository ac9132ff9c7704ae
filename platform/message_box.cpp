/*
 * Passes each message box to the installed backend, or to the standard-error one when none is
 * installed.
 */
#include "platform/message_box.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

StderrMessageBox g_stderrBackend;
std::atomic<MessageBoxBackend*> g_backend{nullptr};

// OkCancel also yields Ok, so a program without a display carries on as if the user had agreed.
MessageResult FirstButton(MessageButtons buttons) {
    return buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
}

}  // namespace

MessageResult StderrMessageBox::Show(const MessageBoxRequest& request) {
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    std::fflush(stderr);
    return FirstButton(request.buttons);
}

MessageResult ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                             MessageButtons buttons) {
    // Loaded once, so the null test and the call use the same pointer.
    MessageBoxBackend* backend = g_backend.load();
    if (backend == nullptr)
        backend = &g_stderrBackend;
    return backend->Show(MessageBoxRequest{text, caption, icon, buttons});
}

MessageBoxBackend* SetMessageBoxBackend(MessageBoxBackend* backend) {
    return g_backend.exchange(backend);
}

}  // namespace platform
