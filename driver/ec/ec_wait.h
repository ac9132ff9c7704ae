// Waits on the EC status port. Every wait is a busy poll; what limits it is the build's
// column: a count of polls, or a 20 ms timer whose expiry sets TimedOut on another thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "ec/oneshot_timer.h"
#include "port/port_access.h"

namespace orvane {

enum class WaitCondition {
    DrainedOutput,     // output buffer empty; bytes found on the way are read and discarded
    InputBufferEmpty,  // the EC took the last byte we wrote
    OutputBufferFull,  // the EC placed a byte for us
};

class EcWait {
  public:
    virtual ~EcWait() = default;
    // True when the condition came true within the limit.
    virtual bool WaitFor(WaitCondition condition) = 0;
};

// Counted waits: PollBudget is loaded with 5000 at the start of every wait. A condition that
// comes true on the poll that used up the last unit still fails the wait.
class CountedWait final : public EcWait {
  public:
    explicit CountedWait(PortAccess& port) : port_(port) {}
    bool WaitFor(WaitCondition condition) override;
    std::uint32_t PollBudget() const { return pollBudget_; }

  private:
    PortAccess& port_;
    std::uint32_t pollBudget_ = 0;
};

// Timed waits: each wait arms its own one-shot timer; the expiry only sets `timedOut`, which
// the loop re-reads on every pass. A flag left set by a late expiry fails the next wait.
class TimedWait final : public EcWait {
  public:
    TimedWait(PortAccess& port, OneShotTimer& timer, std::atomic<std::uint8_t>& timedOut)
        : port_(port), timer_(timer), timedOut_(timedOut) {}
    bool WaitFor(WaitCondition condition) override;

  private:
    PortAccess& port_;
    OneShotTimer& timer_;
    std::atomic<std::uint8_t>& timedOut_;
};

bool ConditionHolds(WaitCondition condition, std::uint8_t status);

// The deferred routine of the timed wait: runs on the timer's thread when a wait's time is up
// and does nothing but set TimedOut.
void TimeoutDpc(std::atomic<std::uint8_t>& timedOut);

}  // namespace orvane
