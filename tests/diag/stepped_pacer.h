// Test helpers for the temperature monitor: a pacer that lets the worker sleep only as many
// slices as the test grants, and a collector of the worker's reports. Every wait is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tools/diag/core/temperature_monitor.h"

namespace pelmot::testing {

inline constexpr std::chrono::seconds kTestWait{5};

// Stands in for real time: the worker blocks in Pause while the test thread hands out slices with
// Grant and follows them with WaitConsumed. One mutex guards all the fields.
class SteppedPacer final : public MonitorPacer {
  public:
    void Pause(std::chrono::milliseconds slice) override {
        std::unique_lock lock(mutex_);
        lastSlice_ = slice;
        // When the wait runs out, Pause still returns but counts no slice, so a stuck test ends
        // instead of hanging.
        changed_.wait_for(lock, kTestWait, [this] { return budget_ > 0 || interrupted_; });
        // An interrupted pause leaves the budget alone; unused slices remain for pauses after
        // Rearm.
        if (!interrupted_ && budget_ > 0) {
            --budget_;
            ++consumed_;
        }
        // WaitConsumed sleeps on the same condition variable and has to see the new count.
        changed_.notify_all();
    }
    void Interrupt() override {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        changed_.notify_all();
    }
    void Rearm() override {
        std::lock_guard lock(mutex_);
        interrupted_ = false;
    }

    void Grant(int slices) {
        std::lock_guard lock(mutex_);
        budget_ += slices;
        changed_.notify_all();
    }
    bool WaitConsumed(int slices) {
        std::unique_lock lock(mutex_);
        // The count runs from construction and is not reset: after waits for 9 slices and 1 more,
        // the next target is 10.
        return changed_.wait_for(lock, kTestWait, [&] { return consumed_ >= slices; });
    }
    int Consumed() {
        std::lock_guard lock(mutex_);
        return consumed_;
    }
    std::chrono::milliseconds LastSlice() {
        std::lock_guard lock(mutex_);
        return lastSlice_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int budget_ = 0;
    int consumed_ = 0;
    bool interrupted_ = false;
    std::chrono::milliseconds lastSlice_{0};
};

class ReportLog {
  public:
    void Add(const TemperatureTexts& texts) {
        std::lock_guard lock(mutex_);
        reports_.push_back(texts);
        changed_.notify_all();
    }
    // Counts all reports so far, so it returns at once if enough have already arrived.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kTestWait, [&] { return reports_.size() >= count; });
    }
    std::vector<TemperatureTexts> Reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TemperatureTexts> reports_;
};

}  // namespace pelmot::testing
