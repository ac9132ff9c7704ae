// Test helper: a system log of the test's own. It binds a Unix datagram socket in a fresh
// temporary folder and points ORVANE_SYSLOG_SOCKET at it for its lifetime, so that the event
// log of this process (and of the children it starts) writes there and never to the machine's
// /dev/log. Lines() and WaitForLine() read the datagrams received.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::testing {

class SyslogSocket {
  public:
    SyslogSocket() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvane-syslog-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        folder_ = pattern;
        path_ = folder_ + "/log";
        Bind();
        const char* previous = getenv("ORVANE_SYSLOG_SOCKET");
        hadPrevious_ = previous != nullptr;
        if (previous != nullptr)
            previous_ = previous;
        setenv("ORVANE_SYSLOG_SOCKET", path_.c_str(), 1);
    }
    ~SyslogSocket() {
        if (hadPrevious_) {
            setenv("ORVANE_SYSLOG_SOCKET", previous_.c_str(), 1);
        } else {
            unsetenv("ORVANE_SYSLOG_SOCKET");
        }
        if (fd_ >= 0)
            ::close(fd_);
        std::error_code ec;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ec);
    }
    SyslogSocket(const SyslogSocket&) = delete;
    SyslogSocket& operator=(const SyslogSocket&) = delete;

    bool Bound() const { return fd_ >= 0; }
    // A fresh socket at the same path, as when the system log restarts.
    void Rebind() {
        Lines();
        if (fd_ >= 0)
            ::close(fd_);
        ::unlink(path_.c_str());
        Bind();
    }
    const std::string& Path() const { return path_; }

    // Every datagram received so far, one line each.
    const std::vector<std::string>& Lines() {
        while (Receive(0)) {
        }
        return lines_;
    }
    // Waits (bounded) for a line that contains text; the line, or empty on time-out.
    std::string WaitForLine(const std::string& text,
                            std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (std::size_t seen = 0;;) {
            for (; seen < lines_.size(); ++seen) {
                if (lines_[seen].find(text) != std::string::npos)
                    return lines_[seen];
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            Receive(static_cast<int>(left.count()));
        }
    }

  private:
    void Bind() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 &&
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool Receive(int timeoutMs) {
        if (fd_ < 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[8192];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0)
            return false;
        lines_.emplace_back(buffer, static_cast<std::size_t>(n));
        return true;
    }

    std::string folder_;
    std::string path_;
    int fd_ = -1;
    bool hadPrevious_ = false;
    std::string previous_;
    std::vector<std::string> lines_;
};

}  // namespace platform::testing
