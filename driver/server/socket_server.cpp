#include "server/socket_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace orvane {
namespace {

constexpr std::chrono::milliseconds kBackoffWhenOutOfDescriptors{20};

}  // namespace

SocketServer::~SocketServer() {
    Stop();
}

void SocketServer::Start(int listenFd, std::string path) {
    listenFd_ = listenFd;
    path_ = std::move(path);
    if (pipe2(wakeFd_, O_CLOEXEC) != 0)
        wakeFd_[0] = wakeFd_[1] = -1;
    stopped_ = false;
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

void SocketServer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if ((fds[1].revents & POLLIN) != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: give the running connections a moment to end instead of
            // spinning on a listener that stays readable.
            if (errno == EMFILE || errno == ENFILE)
                std::this_thread::sleep_for(kBackoffWhenOutOfDescriptors);
            continue;
        }
        std::lock_guard lock(mutex_);
        Reap(false);
        if (connections_.size() >= maxConnections_) {
            close(fd);  // over the limit: the client sees the connection end at once
            continue;
        }
        auto connection = std::make_unique<Connection>();
        Connection* raw = connection.get();
        raw->fd = fd;
        try {
            raw->thread = std::thread([this, raw] {
                handler_(raw->fd);
                // The peer sees the end now, not when the next connection reaps this one.
                shutdown(raw->fd, SHUT_RDWR);
                raw->done = true;
            });
        } catch (const std::system_error&) {
            // No thread to serve it (the system is out of threads or memory): this client
            // sees its connection end, the daemon and every other client carry on.
            close(fd);
            continue;
        }
        connections_.push_back(std::move(connection));
    }
}

void SocketServer::Reap(bool all) {
    if (all) {
        for (auto& c : connections_)
            shutdown(c->fd, SHUT_RDWR);
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection& c = **it;
        if (!all && !c.done) {
            ++it;
            continue;
        }
        c.thread.join();
        close(c.fd);
        it = connections_.erase(it);
    }
}

void SocketServer::Stop() {
    if (stopped_)
        return;
    stopped_ = true;
    if (wakeFd_[1] >= 0) {
        const char stop = 'x';
        [[maybe_unused]] const ssize_t n = write(wakeFd_[1], &stop, 1);
    }
    acceptor_.join();
    close(listenFd_);
    if (!path_.empty())
        unlink(path_.c_str());
    {
        std::lock_guard lock(mutex_);
        Reap(true);
    }
    close(wakeFd_[0]);
    close(wakeFd_[1]);
}

}  // namespace orvane
