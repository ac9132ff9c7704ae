/*
 * Supplies the C core with its operations: static functions that recover the wait from an untyped
 * context and forward to the port, timer or flag. Constructing a CountedWait or a TimedWait picks
 * the wait kind together with the matching table. In a timed wait the expiry sets the flag on the
 * timer's thread while the polling thread reads it, hence the atomic.
 */
#include "ec/ec_wait.h"

#include "ec/build_profile.h"

namespace orvane {

static_assert(kPollBudget == ORVANE_POLL_BUDGET);
static_assert(kTimedWaitDue.count() == ORVANE_TIMED_WAIT_US);
static_assert(kEcDataPort == ORVANE_EC_DATA_PORT && kEcCommandPort == ORVANE_EC_COMMAND_PORT);

namespace {

// The daemon runs in user space, where the scheduler preempts a poll: no relax operation.
const orvane_ec_ops kCountedOps{
    &EcWait::ReadPort, &EcWait::WritePort, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

EcWait::EcWait(PortAccess& port, orvane_wait_kind kind, const orvane_ec_ops& ops) : port_(port) {
    core_.ops = &ops;
    // Stored as an EcWait pointer, so an operation must cast the void pointer back to EcWait first
    // and only then to a derived class.
    core_.ctx = this;
    core_.wait_kind = kind;
    core_.mark_writes = false;
    core_.version = "";
    core_.poll_budget = 0;
}

std::uint8_t EcWait::ReadPort(void* ctx, std::uint16_t port) {
    return static_cast<EcWait*>(ctx)->port_.ReadPort(port);
}

void EcWait::WritePort(void* ctx, std::uint16_t port, std::uint8_t value) {
    static_cast<EcWait*>(ctx)->port_.WritePort(port, value);
}

CountedWait::CountedWait(PortAccess& port) : EcWait(port, ORVANE_WAIT_COUNTED, kCountedOps) {}

namespace {

const orvane_ec_ops kTimedOps{&EcWait::ReadPort,
                              &EcWait::WritePort,
                              &TimedWait::ArmTimer,
                              &TimedWait::CancelTimer,
                              &TimedWait::TimedOut,
                              &TimedWait::ClearTimedOut,
                              nullptr};

}  // namespace

TimedWait::TimedWait(PortAccess& port, OneShotTimer& timer, std::atomic<std::uint8_t>& timedOut)
    : EcWait(port, ORVANE_WAIT_TIMED, kTimedOps), timer_(timer), timedOut_(timedOut) {}

// Valid only when the context is a TimedWait; kTimedOps is passed by that class's constructor
// alone.
TimedWait& TimedWait::Of(void* ctx) {
    return *static_cast<TimedWait*>(static_cast<EcWait*>(ctx));
}

void TimedWait::ArmTimer(void* ctx) {
    std::atomic<std::uint8_t>& flag = Of(ctx).timedOut_;
    // The callback captures the flag, not the wait, so an expiry that runs late needs only the
    // flag to be still alive.
    Of(ctx).timer_.Arm(kTimedWaitDue, [&flag] { TimeoutDpc(flag); });
}

void TimedWait::CancelTimer(void* ctx) {
    Of(ctx).timer_.Cancel();
}

bool TimedWait::TimedOut(void* ctx) {
    // Pairs with the release store in TimeoutDpc.
    return Of(ctx).timedOut_.load(std::memory_order_acquire) != 0;
}

void TimedWait::ClearTimedOut(void* ctx) {
    Of(ctx).timedOut_.store(0, std::memory_order_release);
}

bool ConditionHolds(WaitCondition condition, std::uint8_t status) {
    return orvane_ec_condition_holds(static_cast<orvane_wait_condition>(condition), status);
}

void TimeoutDpc(std::atomic<std::uint8_t>& timedOut) {
    timedOut.store(1, std::memory_order_release);
}

}  // namespace orvane
