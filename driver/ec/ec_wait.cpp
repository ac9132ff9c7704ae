#include "ec/ec_wait.h"

#include "ec/build_profile.h"

namespace orvane {

bool ConditionHolds(WaitCondition condition, std::uint8_t status) {
    switch (condition) {
        case WaitCondition::DrainedOutput:
            return (status & kEcStatusOutputBufferFull) == 0;
        case WaitCondition::InputBufferEmpty:
            return (status & kEcStatusInputBufferFull) == 0;
        case WaitCondition::OutputBufferFull:
            return (status & kEcStatusOutputBufferFull) != 0;
    }
    return false;
}

void TimeoutDpc(std::atomic<std::uint8_t>& timedOut) {
    timedOut.store(1, std::memory_order_release);
}

bool CountedWait::WaitFor(WaitCondition condition) {
    pollBudget_ = kPollBudget;
    std::uint8_t status = port_.ReadPort(kEcCommandPort);
    while (!ConditionHolds(condition, status)) {
        if (pollBudget_ == 0)
            return false;
        if (condition == WaitCondition::DrainedOutput)
            port_.ReadPort(kEcDataPort);
        --pollBudget_;
        status = port_.ReadPort(kEcCommandPort);
    }
    return pollBudget_ != 0;
}

bool TimedWait::WaitFor(WaitCondition condition) {
    std::atomic<std::uint8_t>& flag = timedOut_;
    timer_.Arm(kTimedWaitDue, [&flag] { TimeoutDpc(flag); });
    for (;;) {
        const std::uint8_t status = port_.ReadPort(kEcCommandPort);
        if (ConditionHolds(condition, status))
            break;
        if (timedOut_.load(std::memory_order_acquire) != 0)
            break;
        if (condition == WaitCondition::DrainedOutput)
            port_.ReadPort(kEcDataPort);
    }
    timer_.Cancel();
    // Checked after the cancel: an expiry that beat the cancel fails the wait even though the
    // condition was met.
    if (timedOut_.load(std::memory_order_acquire) != 0) {
        timedOut_.store(0, std::memory_order_release);
        return false;
    }
    return true;
}

}  // namespace orvane
