// Waits on the EC status port. Every wait is a busy poll; what limits it is the build's
// column: a count of polls, or a 20 ms timer whose expiry sets TimedOut on another thread.
// The waits themselves are the C core's (core/orvane_core.h), shared with the kernel module;
// these classes hand it the port and, for timed waits, the timer and the flag.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/orvane_core.h"
#include "ec/oneshot_timer.h"
#include "port/port_access.h"

namespace orvane {

enum class WaitCondition {
    DrainedOutput = ORVANE_WAIT_DRAINED_OUTPUT,  // output buffer empty; bytes found on the
                                                 // way are read and discarded
    InputBufferEmpty = ORVANE_WAIT_INPUT_EMPTY,  // the EC took the last byte we wrote
    OutputBufferFull = ORVANE_WAIT_OUTPUT_FULL,  // the EC placed a byte for us
};

class EcWait {
  public:
    virtual ~EcWait() = default;
    EcWait(const EcWait&) = delete;
    EcWait& operator=(const EcWait&) = delete;

    // True when the condition came true within the limit.
    bool WaitFor(WaitCondition condition) {
        return orvane_ec_wait(&core_, static_cast<orvane_wait_condition>(condition));
    }
    // The core's view of this EC: ports, waits and (set by the protocol) the build's column.
    orvane_ec& Core() { return core_; }

    // The core's port operations; `ctx` is the wait.
    static std::uint8_t ReadPort(void* ctx, std::uint16_t port);
    static void WritePort(void* ctx, std::uint16_t port, std::uint8_t value);

  protected:
    // `ops` is a static table whose operations get this object as their context.
    EcWait(PortAccess& port, orvane_wait_kind kind, const orvane_ec_ops& ops);

  private:
    PortAccess& port_;
    orvane_ec core_{};
};

// Counted waits: PollBudget is loaded with 5000 at the start of every wait. A condition that
// comes true on the poll that used up the last unit still fails the wait.
class CountedWait final : public EcWait {
  public:
    explicit CountedWait(PortAccess& port);
    std::uint32_t PollBudget() { return Core().poll_budget; }
};

// Timed waits: each wait arms its own one-shot timer; the expiry only sets `timedOut`, which
// the loop re-reads on every pass. A flag left set by a late expiry fails the next wait.
class TimedWait final : public EcWait {
  public:
    TimedWait(PortAccess& port, OneShotTimer& timer, std::atomic<std::uint8_t>& timedOut);

    // The core's timer operations; `ctx` is the wait.
    static void ArmTimer(void* ctx);
    static void CancelTimer(void* ctx);
    static bool TimedOut(void* ctx);
    static void ClearTimedOut(void* ctx);

  private:
    static TimedWait& Of(void* ctx);

    OneShotTimer& timer_;
    std::atomic<std::uint8_t>& timedOut_;
};

bool ConditionHolds(WaitCondition condition, std::uint8_t status);

// The deferred routine of the timed wait: runs on the timer's thread when a wait's time is up
// and does nothing but set TimedOut.
void TimeoutDpc(std::atomic<std::uint8_t>& timedOut);

}  // namespace orvane
