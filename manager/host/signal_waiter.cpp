#include "manager/host/signal_waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace tesl {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGUSR1};

// Written only by the handler and read only by the waiting loop.
int wakePipe[2] = {-1, -1};

void OnSignal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = write(wakePipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

SignalWaiter::SignalWaiter() {
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        sigaction(sig, &action, nullptr);
}

SignalWaiter::~SignalWaiter() {
    for (int sig : kSignals)
        signal(sig, SIG_DFL);
    for (int& fd : wakePipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

WakeReason SignalWaiter::WaitUntil(std::int64_t dueMs) {
    for (;;) {
        unsigned char sig = 0;
        while (read(wakePipe[0], &sig, 1) == 1) {
            if (sig == SIGTERM || sig == SIGINT)
                return WakeReason::Stop;
            if (sig == SIGUSR1)
                return WakeReason::CancelCountdown;
        }
        const std::int64_t waitMs = dueMs - MonotonicMs();
        if (waitMs <= 0)
            return WakeReason::Timeout;
        pollfd pfd{wakePipe[0], POLLIN, 0};
        // EINTR (the signal itself) and readiness both lead back to the pipe; nothing due
        // (kNothingDue) waits for a signal alone.
        constexpr std::int64_t kLongestWaitMs = 24 * 60 * 60 * 1000;
        poll(&pfd, 1, static_cast<int>(std::min(waitMs, kLongestWaitMs)));
    }
}

}  // namespace tesl
