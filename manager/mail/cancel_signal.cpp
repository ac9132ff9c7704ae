/*
 * Keeps the fired state in an eventfd counter: Fire adds one and nothing here reads it back, so
 * the descriptor stays readable.
 */
#include "manager/mail/cancel_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tesl::mail {

CancelSignal::CancelSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelSignal::~CancelSignal() {
    if (fd_ >= 0)
        ::close(fd_);
}

void CancelSignal::Fire() {
    const std::uint64_t one = 1;
    if (fd_ >= 0)
        (void)!::write(fd_, &one, sizeof one);
}

bool CancelSignal::Fired() const {
    // The zero time-out below makes this check return at once.
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && ::poll(&p, 1, 0) > 0;
}

}  // namespace tesl::mail
