// Test double for the driver's device: a SOCK_SEQPACKET server on a socket in a temporary
// folder that answers each request through a handler, so the real device call is exercised
// against replies a real driver would never send (late, oversized, malformed, none at all).
// The handler runs on the server's thread; point ORVANE_DEVICE at Path() to use it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvane_wire.h"

namespace platform::testing {

class FakeDevice {
  public:
    // What to do with one request: a reply to send (raw bytes), or nothing (keep silent), or
    // close the connection.
    struct Answer {
        enum class Kind { Reply, Silence, Hangup } kind = Kind::Reply;
        std::vector<std::uint8_t> bytes;
    };
    using Handler = std::function<Answer(const orvane::wire::Request&)>;

    static Answer Reply(std::uint32_t status, std::vector<std::uint8_t> output) {
        return {Answer::Kind::Reply, orvane::wire::EncodeReply(status, output)};
    }
    static Answer Raw(std::vector<std::uint8_t> bytes) {
        return {Answer::Kind::Reply, std::move(bytes)};
    }
    static Answer Silence() { return {Answer::Kind::Silence, {}}; }
    static Answer Hangup() { return {Answer::Kind::Hangup, {}}; }

    // Listens in a folder of its own, or on `path` (a driver restarted on the same socket).
    explicit FakeDevice(Handler handler, std::string path = {}) : handler_(std::move(handler)) {
        if (path.empty()) {
            char pattern[] = "/tmp/fake-orvane-XXXXXX";
            if (mkdtemp(pattern) == nullptr)
                throw std::runtime_error("mkdtemp failed");
            folder_ = pattern;
            path_ = folder_ + "/ORVANE";
        } else {
            path_ = std::move(path);
        }
        listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        if (listener_ < 0 ||
            bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 16) != 0) {
            throw std::runtime_error("fake device cannot listen");
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeDevice() {
        stop_ = true;
        thread_.join();
        close(listener_);
        for (int fd : connections_)
            close(fd);
        unlink(path_.c_str());
        if (!folder_.empty())
            rmdir(folder_.c_str());
    }
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    const std::string& Path() const { return path_; }
    std::vector<orvane::wire::Request> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    static constexpr int kPollMs = 10;

    void Serve() {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (int fd : connections_)
                fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), kPollMs) <= 0)
                continue;
            if ((fds[0].revents & POLLIN) != 0) {
                const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    connections_.push_back(fd);
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents != 0)
                    ServeOne(fds[i].fd);
            }
        }
    }

    void ServeOne(int fd) {
        std::vector<std::uint8_t> message(orvane::wire::kMaxMessageSize);
        const ssize_t n = recv(fd, message.data(), message.size(), 0);
        if (n <= 0) {
            Drop(fd);
            return;
        }
        message.resize(static_cast<std::size_t>(n));
        const auto request = orvane::wire::DecodeRequest(message);
        if (!request) {
            Drop(fd);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        const Answer answer = handler_(*request);
        if (answer.kind == Answer::Kind::Hangup) {
            Drop(fd);
        } else if (answer.kind == Answer::Kind::Reply) {
            send(fd, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
        }
    }

    void Drop(int fd) {
        close(fd);
        std::erase(connections_, fd);
    }

    Handler handler_;
    std::string folder_;
    std::string path_;
    int listener_ = -1;
    std::vector<int> connections_;  // server thread only
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<orvane::wire::Request> requests_;
    std::thread thread_;
};

}  // namespace platform::testing
