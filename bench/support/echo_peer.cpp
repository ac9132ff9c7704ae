/*
 * A parent and its forked child each hold one end of a socket pair. RoundTrip sends a zero-filled
 * request and waits for the zero-filled reply, so a single message is under way at a time; closing
 * the parent's end is what ends the child's loop.
 */
#include "echo_peer.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace benchsupport {
namespace {

constexpr std::size_t kLargestMessage = 256;

[[noreturn]] void Echo(int fd, std::size_t replySize) {
    std::uint8_t in[kLargestMessage];
    std::uint8_t out[kLargestMessage] = {};
    while (recv(fd, in, sizeof in, 0) > 0) {
        if (send(fd, out, replySize, MSG_NOSIGNAL) < 0)
            break;
    }
    _exit(0);
}

}  // namespace

EchoPeer::EchoPeer(std::size_t replySize) : replySize_(replySize) {
    int pair[2];
    if (replySize > kLargestMessage || socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        // Were its copy of the parent's end left open, the child would never see the connection
        // end.
        close(pair[0]);
        Echo(pair[1], replySize);
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return;
    }
    fd_ = pair[0];
    pid_ = pid;
}

EchoPeer::~EchoPeer() {
    // Close before waiting: the child is blocked in recv until this end goes away.
    if (fd_ >= 0)
        close(fd_);
    if (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, 0) < 0)
            kill(pid_, SIGKILL);
    }
}

// requestSize must be at least 1: an empty message makes the child's recv return 0, which ends its
// loop.
bool EchoPeer::RoundTrip(std::size_t requestSize) {
    static const std::uint8_t kRequest[kLargestMessage] = {};
    std::uint8_t reply[kLargestMessage];
    return requestSize <= kLargestMessage &&
           send(fd_, kRequest, requestSize, MSG_NOSIGNAL) == static_cast<ssize_t>(requestSize) &&
           recv(fd_, reply, sizeof reply, 0) == static_cast<ssize_t>(replySize_);
}

double ProcessCpuNs(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    // For example, 2 s and 500 ns give 2000000500.
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

}  // namespace benchsupport
