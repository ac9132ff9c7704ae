// Test helper: records the power events raised into a fan-out for its lifetime.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "manager/core/power_events.h"

namespace tesl::testing {

class EventCapture final : public PowerEventSink {
  public:
    struct Entry {
        PowerEvent event;
        std::string detail;
    };

    // Only events raised from here on are recorded, so tests create the capture before Open. The
    // fan-out keeps this object's address, which rules out copying, and must outlive it for the
    // Remove in the destructor.
    explicit EventCapture(PowerEventFanOut& source) : source_(source) { source_.Add(this); }
    ~EventCapture() override { source_.Remove(this); }
    EventCapture(const EventCapture&) = delete;
    EventCapture& operator=(const EventCapture&) = delete;

    void Raise(PowerEvent event, std::string_view detail) override {
        std::lock_guard lock(mutex_);
        // The text is copied because the view need not stay valid after the call.
        entries_.push_back({event, std::string(detail)});
    }

    // Returns a copy made under the lock, so a caller can walk through it while another thread
    // raises events.
    std::vector<Entry> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<PowerEvent> Events() const {
        std::lock_guard lock(mutex_);
        std::vector<PowerEvent> events;
        for (const auto& e : entries_)
            events.push_back(e.event);
        return events;
    }
    int Count(PowerEvent event) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(
            std::count_if(entries_.begin(), entries_.end(),
                          [event](const Entry& e) { return e.event == event; }));
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

  private:
    PowerEventFanOut& source_;
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace tesl::testing
