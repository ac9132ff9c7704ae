// The wall clock of the cycle and the countdown, in whole seconds since 1970. Injected so that
// six-hour and thirty-second rules are tested without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace tesl {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::int64_t NowSeconds() = 0;
};

class SystemClock final : public Clock {
  public:
    std::int64_t NowSeconds() override { return static_cast<std::int64_t>(std::time(nullptr)); }
};

// Monotonic milliseconds, the time base of the event loops' timers (the scheduler's).
inline std::int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace tesl
