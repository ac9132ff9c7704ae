// Test double for the power-off request: counts the requests instead of switching anything off.
// By default each request is answered at once (accepted); SetSucceeds(false) makes the answer
// a refusal, SetAnswersLater() holds the answer until Answer(), and SetThreadStartFails()
// makes the request fail to start as when no thread can be had.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/power_off.h"

namespace platform::testing {

class PowerOffRecorder final : public PowerOff {
  public:
    bool RequestPowerOff(ResultHandler done) override {
        ++attempts_;
        if (threadStartFails_)
            return false;
        ++requests_;
        if (answersLater_) {
            std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(done));
            return true;
        }
        if (done)
            done(Result());
        return true;
    }

    // Requests that were started (the chain would have run).
    int Requests() const { return requests_; }
    // Every call, including those that could not start.
    int Attempts() const { return attempts_; }
    void SetSucceeds(bool succeed) { succeed_ = succeed; }
    void SetThreadStartFails(bool fails) { threadStartFails_ = fails; }
    void SetAnswersLater(bool later) { answersLater_ = later; }
    // Answers the requests held so far (with the present success setting).
    void Answer() {
        std::vector<ResultHandler> waiting;
        {
            std::lock_guard lock(mutex_);
            waiting.swap(waiting_);
        }
        for (auto& done : waiting) {
            if (done)
                done(Result());
        }
    }

  private:
    PowerOffResult Result() const {
        return succeed_ ? PowerOffResult{true, "recorder: accepted"}
                        : PowerOffResult{false, "recorder: exit status 1"};
    }

    std::atomic<int> requests_{0};
    std::atomic<int> attempts_{0};
    std::atomic<bool> succeed_{true};
    std::atomic<bool> threadStartFails_{false};
    std::atomic<bool> answersLater_{false};
    std::mutex mutex_;
    std::vector<ResultHandler> waiting_;
};

}  // namespace platform::testing
