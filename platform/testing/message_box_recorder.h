// Test double for the message-box layer: records every box and answers from a script.
// Installs itself for its lifetime.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/message_box.h"

namespace platform::testing {

class MessageBoxRecorder final : public MessageBoxBackend {
  public:
    // Remembers the backend in use so that the destructor can restore it; nested recorders must be
    // destroyed in reverse order.
    MessageBoxRecorder() { previous_ = SetMessageBoxBackend(this); }
    ~MessageBoxRecorder() override { SetMessageBoxBackend(previous_); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    MessageResult Show(const MessageBoxRequest& request) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(request);
        // With no answer queued, a YesNo box gets Yes and any other box gets Ok, so a test need
        // queue only the answers that differ.
        if (answers_.empty()) {
            return request.buttons == MessageButtons::YesNo ? MessageResult::Yes
                                                            : MessageResult::Ok;
        }
        // Queued answers are used in order, one per box, and are not checked against the box's
        // buttons.
        MessageResult answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    void QueueAnswer(MessageResult answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(answer);
    }
    std::vector<MessageBoxRequest> Shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    // Gives one text per box in the order shown, duplicates included.
    std::vector<std::string> Texts() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const auto& r : shown_)
            texts.push_back(r.text);
        return texts;
    }

  private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<MessageBoxRequest> shown_;
    std::deque<MessageResult> answers_;
    MessageBoxBackend* previous_ = nullptr;
};

}  // namespace platform::testing
