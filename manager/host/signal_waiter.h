// Waits for the headless runner's next timer or for a signal: SIGTERM and SIGINT end the
// runner, SIGUSR1 cancels an open countdown.
//
// The signals are caught by a handler that writes their number into a pipe (the self-pipe
// pattern) rather than blocked: programs started from this process (the power-off command, the
// driver service) then get the ordinary signal mask.
#pragma once

#include "manager/core/clock.h"

#include <chrono>
#include <cstdint>

namespace tesl {

enum class WakeReason { Timeout, Stop, CancelCountdown };

class SignalWaiter {
  public:
    SignalWaiter();
    ~SignalWaiter();
    SignalWaiter(const SignalWaiter&) = delete;
    SignalWaiter& operator=(const SignalWaiter&) = delete;

    // Returns at the given monotonic time (in ms) or earlier when a signal arrives.
    WakeReason WaitUntil(std::int64_t dueMs);
};

}  // namespace tesl
