// Test helper: records the power events logged in this process for its lifetime.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_log.h"

namespace platform::testing {

// Registers a listener on construction and removes it on destruction, so it collects only the
// events logged in between. The listener holds this object's address, which is why copying is
// deleted.
class EventCapture {
  public:
    struct Entry {
        PowerEvent event;
        std::string detail;
    };

    EventCapture() {
        key_ = AddPowerEventListener([this](PowerEvent event, std::string_view detail) {
            // The lock keeps this apart from readers on another thread. detail is only a view, so
            // its text is copied to outlive the call.
            std::lock_guard lock(mutex_);
            entries_.push_back({event, std::string(detail)});
        });
    }
    ~EventCapture() { RemovePowerEventListener(key_); }
    EventCapture(const EventCapture&) = delete;
    EventCapture& operator=(const EventCapture&) = delete;

    // Returns a copy, so the caller can walk it while further events arrive.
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
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    // Identifies the listener to RemovePowerEventListener.
    int key_ = 0;
};

}  // namespace platform::testing
