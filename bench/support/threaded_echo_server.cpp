/*
 * Forks a child that accepts connections in an endless loop and gives each to a detached thread,
 * which owns the descriptor and closes it. The threads answer from their own buffers and take no
 * lock. The parent keeps the pid and the paths, with which the destructor ends the child and
 * removes the socket and its folder.
 */
#include "threaded_echo_server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace benchsupport {
namespace {

constexpr std::size_t kLargestMessage = 256;
constexpr std::size_t kReplyHeader = 8;
constexpr std::size_t kRequestHeader = 16;
constexpr std::size_t kRecord = 3;

void Serve(int fd) {
    std::uint8_t in[kLargestMessage];
    std::uint8_t out[kReplyHeader + kRecord] = {0, 0, 0, 0, kRecord, 0, 0, 0};
    for (;;) {
        const ssize_t n = recv(fd, in, sizeof in, 0);
        // The cast keeps the comparison signed, so -1 ends the loop like 0 or a message under 19
        // bytes; as an unsigned value it would pass for a huge length.
        if (n < static_cast<ssize_t>(kRequestHeader + kRecord))
            break;
        std::memcpy(out + kReplyHeader, in + kRequestHeader, kRecord);
        if (send(fd, out, sizeof out, MSG_NOSIGNAL) < 0)
            break;
    }
    close(fd);
}

[[noreturn]] void AcceptLoop(int listenFd) {
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::thread(Serve, fd).detach();
    }
}

}  // namespace

ThreadedEchoServer::ThreadedEchoServer() {
    char pattern[] = "/tmp/echo-server-XXXXXX";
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
    // The socket already listens, so a client may connect at once: the kernel queues it until the
    // child accepts.
    const pid_t pid = fork();
    if (pid == 0)
        AcceptLoop(fd);
    close(fd);
    pid_ = pid;
}

ThreadedEchoServer::~ThreadedEchoServer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // rmdir takes an empty folder only, so the socket file goes first.
    if (!path_.empty())
        unlink(path_.c_str());
    if (!folder_.empty())
        rmdir(folder_.c_str());
}

}  // namespace benchsupport
