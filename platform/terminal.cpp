/*
 * Answers terminal queries through isatty and ioctl, and turns stop signals into a flag that the
 * program polls with StopRequested; nothing here clears the flag again.
 */
#include "platform/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <initializer_list>

namespace platform {
namespace {

// A signal handler may write this type without the store being seen half done.
volatile sig_atomic_t g_stopRequested = 0;

void OnStopSignal(int) {
    g_stopRequested = 1;
}

}  // namespace

bool IsTerminal(int fd) {
    return isatty(fd) == 1;
}

TerminalSize TerminalSizeOf(int fd) {
    winsize size{};
    if (!IsTerminal(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0)
        return {};
    return {size.ws_row, size.ws_col};
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
}

bool StopRequested() {
    return g_stopRequested != 0;
}

}  // namespace platform
