/*
 * Carries termination signals out of the signal handler into Qt's event loop. The handler writes
 * the signal number to a pipe, a socket notifier wakes the loop, and Drain emits Received for each
 * byte, so receivers run as ordinary code. A signal that arrives before the loop runs waits in the
 * pipe.
 */
#include "manager/desktop/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace tesl {
namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// Global because a handler is given only the signal number; -1 means that there is no pipe and no
// handler was installed.
int g_pipe[2] = {-1, -1};
std::array<struct sigaction, kSignals.size()> g_previous{};

// Async-signal-safe: one byte per signal into the pipe.
void OnSignal(int signalNumber) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    (void)!write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // Non-blocking at both ends: a full pipe cannot stall the handler, and an empty one ends
    // Drain's loop.
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::Drain);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
}

TerminationSignals::~TerminationSignals() {
    if (g_pipe[0] < 0)
        return;
    // The old handlers return first, so that no signal writes to a closed descriptor.
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    notifier_.reset();
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignals::Drain() {
    unsigned char byte = 0;
    while (read(g_pipe[0], &byte, 1) == 1)
        emit Received(byte);
}

}  // namespace tesl
