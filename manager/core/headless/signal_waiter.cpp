/*
 * Sleeps until a monotonic deadline and takes the runner's signals synchronously with
 * sigtimedwait(), so no handler code runs. The constructor has to run before the first wait.
 */
#include "manager/core/headless/signal_waiter.h"

#include <signal.h>

#include <cerrno>
#include <ctime>

namespace tesl {
namespace {

sigset_t RunnerSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    return set;
}

}  // namespace

std::int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

SignalWaiter::SignalWaiter() {
    const sigset_t set = RunnerSignals();
    // Blocked signals stay pending until WaitUntil() collects them; unblocked, their default
    // action would end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

WakeReason SignalWaiter::WaitUntil(std::int64_t dueMs) {
    const sigset_t set = RunnerSignals();
    for (;;) {
        // Computed again on each pass, so an interrupted wait does not extend the deadline.
        const std::int64_t waitMs = dueMs - MonotonicMs();
        if (waitMs <= 0)
            return WakeReason::Timeout;
        // 1250 ms becomes 1 s and 250000000 ns.
        timespec timeout{static_cast<time_t>(waitMs / 1000),
                         static_cast<long>((waitMs % 1000) * 1000000)};
        const int sig = sigtimedwait(&set, nullptr, &timeout);
        if (sig == SIGTERM || sig == SIGINT)
            return WakeReason::Stop;
        if (sig == SIGUSR1)
            return WakeReason::CancelCountdown;
        if (sig < 0 && errno == EAGAIN)
            return WakeReason::Timeout;
        // EINTR (another signal) or anything else: wait for the rest of the time.
    }
}

}  // namespace tesl
