// Test helper: captures the debug trace for its lifetime.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/debug_trace.h"

namespace platform::testing {

// Each capture swaps its own sink in and puts the old one back at the end, so nested captures must
// end in reverse order. The sink holds `this`, so the object cannot be copied.
class TraceCapture {
  public:
    TraceCapture() {
        previous_ = SetTraceSink([this](std::string_view m) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(m);
        });
    }
    ~TraceCapture() { SetTraceSink(std::move(previous_)); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        // The copy is made under the lock.
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    TraceSink previous_;
};

}  // namespace platform::testing
