// Waits for the headless runner's next timer or for a signal: SIGTERM and SIGINT end the
// runner, SIGUSR1 cancels an open countdown. The signals are blocked in the constructing
// thread, which must be the first: threads started later inherit the mask, so only the loop
// ever receives them.
#pragma once

#include <chrono>
#include <cstdint>

namespace tesl {

enum class WakeReason { Timeout, Stop, CancelCountdown };

class SignalWaiter {
  public:
    SignalWaiter();
    // Returns at the given monotonic time (in ms) or earlier when a signal arrives.
    WakeReason WaitUntil(std::int64_t dueMs);
};

// Monotonic milliseconds, the time base of the runner's timers.
std::int64_t MonotonicMs();

}  // namespace tesl
