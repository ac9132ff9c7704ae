#include "server/device_server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/debug_trace.h"
#include "server/unix_socket.h"

namespace orvane {
namespace {

// New connections taken per wake of the accepting thread.
constexpr int kAcceptsPerPass = 64;
// Descriptors kept free for everything but connections (the listener, epoll, logs, the
// simulator's control connections).
constexpr std::size_t kReservedDescriptors = 64;
constexpr std::size_t kMostThreads = 16;
// System accounts have uids below this one (Debian's FIRST_UID).
constexpr uid_t kFirstUserUid = 1000;

// The processors this process may run on.
std::size_t UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

std::size_t DescriptorBudget() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 65536;
    const auto available = static_cast<std::size_t>(limit.rlim_cur);
    return available > 2 * kReservedDescriptors ? available - kReservedDescriptors : available / 2;
}

// Ends a connection that is not taken, with a clean end-of-file for its client: a socket closed
// with messages unread would reset the connection, so both directions are shut first (a later
// send of the client's fails with EPIPE, its receive sees the end) and what it had sent is read
// and dropped before the close.
void EndRefused(int fd) {
    shutdown(fd, SHUT_RDWR);
    std::uint8_t drop[64];
    for (int i = 0; i < 64 && recv(fd, drop, sizeof drop, MSG_DONTWAIT | MSG_TRUNC) >= 0; ++i) {
    }
    close(fd);
}

}  // namespace

DeviceServer::Limits DeviceServer::Resolve(Limits limits) {
    if (limits.total == 0)
        limits.total = DescriptorBudget();
    limits.perAccount = std::max<std::size_t>(1, limits.perAccount);
    if (limits.threads == 0) {
        limits.threads = std::clamp<std::size_t>(UsableProcessors(), 1, kMostThreads);
    }
    return limits;
}

DeviceServer::DeviceServer(OrvaneDevice& device, Limits limits)
    : device_(device), limits_(Resolve(limits)), accounts_(limits_.perAccount, limits_.total) {}

DeviceServer::~DeviceServer() {
    Stop();
}

bool DeviceServer::Start(int listenFd, std::string path, std::string& error) {
    listenFd_ = listenFd;
    path_ = std::move(path);
    fcntl(listenFd_, F_SETFL, fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
    spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (std::size_t i = 0; i < limits_.threads; ++i) {
        loops_.push_back(std::make_unique<ServeLoop>(device_, accounts_, turns_, board_));
        if (!loops_.back()->Open(error)) {
            Stop();
            return false;
        }
    }
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        error = std::string("cannot set up the device's accepting thread: ") + std::strerror(errno);
        Stop();
        return false;
    }
    for (auto& loop : loops_)
        loop->Start();
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void DeviceServer::Stop() {
    if (acceptor_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(stopFd_, &one, sizeof one);
        acceptor_.join();
    }
    if (stopFd_ >= 0)
        close(stopFd_);
    stopFd_ = -1;
    for (auto& loop : loops_)
        loop->Stop();
    loops_.clear();
    board_.Clear();
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
        if (!path_.empty())
            unlink(path_.c_str());
    }
    if (spareFd_ >= 0)
        close(spareFd_);
    spareFd_ = -1;
}

// Connections are taken on a thread of their own, so that a serving thread may wait in the
// receive of its one connection.
void DeviceServer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            platform::DebugTrace(std::string("ORVANE: the device's accepting thread failed: ") +
                                 std::strerror(errno));
            return;
        }
        if ((fds[1].revents & POLLIN) != 0)
            return;
        if ((fds[0].revents & POLLIN) != 0)
            AcceptPending();
    }
}

void DeviceServer::AcceptPending() {
    for (int i = 0; i < kAcceptsPerPass; ++i) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            Admit(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if ((errno == EMFILE || errno == ENFILE) && spareFd_ >= 0) {
            // Out of descriptors: take the connection with the spare one and end it at once,
            // rather than leave the listener readable and the client waiting.
            close(spareFd_);
            const int refused = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (refused >= 0) {
                platform::DebugTrace("ORVANE: connection refused: no descriptor left");
                EndRefused(refused);
            }
            spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
            continue;
        }
        return;  // EAGAIN: nobody else is waiting
    }
}

void DeviceServer::Admit(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        close(fd);
        return;
    }
    const bool service = IsServiceAccount(peer.uid);
    std::size_t held = 0;
    std::size_t open = 0;
    const auto admission = accounts_.TryAdmit(peer.uid, service, DescriptorBudget(), held, open);
    if (admission != AccountBook::Admission::Admitted) {
        char text[160];
        if (admission == AccountBook::Admission::AccountFull) {
            std::snprintf(text, sizeof text,
                          "ORVANE: connection of uid %u refused: it holds %zu of its %zu",
                          static_cast<unsigned>(peer.uid), held, limits_.perAccount);
        } else {
            std::snprintf(text, sizeof text,
                          "ORVANE: connection of uid %u refused: the daemon holds %zu "
                          "connections, its most for %s accounts",
                          static_cast<unsigned>(peer.uid), open, service ? "service" : "ordinary");
        }
        platform::DebugTrace(text);
        EndRefused(fd);
        return;
    }
    timeval limit{};
    limit.tv_sec = ServeLoop::kSoleWaitLimitMs / 1000;
    limit.tv_usec = (ServeLoop::kSoleWaitLimitMs % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    turns_.NoteAccount(peer.uid, service);
    loops_[nextLoop_]->Hand(fd, peer.uid);
    nextLoop_ = (nextLoop_ + 1) % loops_.size();
}

}  // namespace orvane

namespace orvane {

// Root, the daemon's own account and the system accounts in the device's group (Tesl's
// headless runner). Decided once per account while the daemon runs.
bool DeviceServer::IsServiceAccount(uid_t uid) {
    const auto known = service_.find(uid);
    if (known != service_.end())
        return known->second;
    bool service = uid == 0 || uid == geteuid();
    if (!service && uid < kFirstUserUid) {
        passwd entry{};
        passwd* user = nullptr;
        group groupEntry{};
        group* deviceGroup = nullptr;
        std::vector<char> text(16384);
        std::vector<char> groupText(16384);
        if (getpwuid_r(uid, &entry, text.data(), text.size(), &user) == 0 && user != nullptr &&
            getgrnam_r(kDeviceGroup, &groupEntry, groupText.data(), groupText.size(),
                       &deviceGroup) == 0 &&
            deviceGroup != nullptr) {
            service = user->pw_gid == deviceGroup->gr_gid;
            for (char** member = deviceGroup->gr_mem; !service && *member != nullptr; ++member)
                service = std::strcmp(*member, user->pw_name) == 0;
        }
    }
    service_.emplace(uid, service);
    return service;
}

}  // namespace orvane
