/*
 * Signal() adds to an eventfd counter, which makes the descriptor readable until Drain() resets
 * it.
 */
#include "platform/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace platform {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0)
        close(fd_);
}

void WakeEvent::Signal() {
    if (fd_ < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter already wakes the waiter; nothing else can fail here.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void WakeEvent::Drain() {
    if (fd_ < 0)
        return;
    std::uint64_t count = 0;
    // One read takes all pending signals: after three Signal() calls it returns 3 and leaves zero.
    [[maybe_unused]] const ssize_t got = read(fd_, &count, sizeof count);
}

}  // namespace platform

namespace platform {

void WakeEvent::Wait(int timeoutMs) {
    if (fd_ < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(timeoutMs, 0, 200)));
        return;
    }
    pollfd fd{fd_, POLLIN, 0};
    // Leaves the counter alone, so without a Drain() the next Wait() returns at once.
    poll(&fd, 1, timeoutMs);
}

}  // namespace platform
