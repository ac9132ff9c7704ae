/*
 * Forks a server process and answers fixed-size requests in it. The constructor binds and listens
 * before the fork, so clients can connect as soon as it returns. In the child, the main thread
 * accepts connections and hands each to one epoll loop, whose thread alone reads and answers it.
 * The loops share only the lock and the work run under it.
 */
#include "epoll_echo_server.h"

#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace benchsupport {
namespace {

constexpr std::size_t kLargestMessage = 256;
constexpr std::size_t kReplyHeader = 8;
constexpr std::size_t kRequestHeader = 16;
constexpr std::size_t kRecord = 3;
constexpr int kEventsPerWait = 64;
constexpr std::size_t kMostThreads = 16;

std::mutex g_lock;             // the one lock every request takes
EpollEchoServer::Work g_work;  // run under it, when given (set in the forked process only)

void Answer(int fd) {
    std::uint8_t in[kLargestMessage];
    // Byte 4 holds the record length, 3; the record follows at offset 8, making every reply 11
    // bytes.
    std::uint8_t out[kReplyHeader + kRecord] = {0, 0, 0, 0, kRecord, 0, 0, 0};
    const ssize_t n = recv(fd, in, sizeof in, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    // Anything under 19 bytes ends the connection, including 0 from a closed peer and -1 from an
    // error. The cast keeps the comparison signed; unsigned, -1 would pass as a huge length.
    if (n < static_cast<ssize_t>(kRequestHeader + kRecord)) {
        close(fd);  // also leaves the epoll set
        return;
    }
    {
        std::lock_guard lock(g_lock);
        std::memcpy(out + kReplyHeader, in + kRequestHeader, kRecord);
        if (g_work)
            g_work(out + kReplyHeader);
    }
    if (send(fd, out, sizeof out, MSG_NOSIGNAL) < 0)
        close(fd);
}

[[noreturn]] void ServeLoop(int epollFd) {
    epoll_event events[kEventsPerWait];
    for (;;) {
        const int count = epoll_wait(epollFd, events, kEventsPerWait, -1);
        // One message per event is enough: the registration is level-triggered, so a message still
        // queued is reported by the next wait. A failed wait gives -1 and skips the loop.
        for (int i = 0; i < count; ++i)
            Answer(events[i].data.fd);
    }
}

std::size_t UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

[[noreturn]] void Run(int listenFd) {
    // The lower bound matters because hardware_concurrency may return 0, and the modulo below
    // needs at least one loop.
    const std::size_t threads = std::clamp<std::size_t>(UsableProcessors(), 1, kMostThreads);
    std::vector<int> loops;
    for (std::size_t i = 0; i < threads; ++i) {
        const int epollFd = epoll_create1(EPOLL_CLOEXEC);
        if (epollFd < 0)
            _exit(1);
        loops.push_back(epollFd);
        std::thread(ServeLoop, epollFd).detach();
    }
    for (std::size_t next = 0;; next = (next + 1) % loops.size()) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(loops[next], EPOLL_CTL_ADD, fd, &event) != 0)
            close(fd);
    }
}

}  // namespace

EpollEchoServer::EpollEchoServer(Work work) {
    char pattern[] = "/tmp/epoll-echo-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    folder_ = pattern;
    path_ = folder_ + "/echo";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 128) != 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        g_work = std::move(work);
        // Never returns, so the child cannot run on into the parent's code.
        Run(fd);
    }
    close(fd);
    pid_ = pid;
}

EpollEchoServer::~EpollEchoServer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // Runs after a failed setup too; the socket goes first because rmdir needs an empty folder.
    if (!path_.empty())
        unlink(path_.c_str());
    if (!folder_.empty())
        rmdir(folder_.c_str());
}

}  // namespace benchsupport
