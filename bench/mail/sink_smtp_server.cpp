/*
 * Plays the receiving side of an SMTP dialogue on a loopback socket. The constructor binds the
 * port and starts a thread, which polls, accepts and carries each connection to its end before
 * taking the next. A session switches between reading command lines and reading message data, and
 * publishes the size of a finished mail through an atomic. The destructor raises a flag, waits for
 * the thread and only then closes the listener.
 */
#include "bench/mail/sink_smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

namespace mailbench {
namespace {

// send may take only part of the text, so the loop resumes at the first unsent byte. MSG_NOSIGNAL
// makes a vanished client an error return instead of a SIGPIPE.
void SendText(int fd, std::string_view text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

SinkSmtpServer::SinkSmtpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address leaves the port at 0, so the kernel picks a free one and getsockname reads it
    // back; on failure port_ stays 0.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_, 8) == 0) {
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { Serve(); });
}

SinkSmtpServer::~SinkSmtpServer() {
    stop_ = true;
    // Joining before the close keeps Serve from polling a closed descriptor. The wait covers a
    // running session too.
    thread_.join();
    ::close(listener_);
}

void SinkSmtpServer::Serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A client silent for 10 s makes recv fail, which ends its session and frees the thread.
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        Session(fd);
        ::close(fd);
    }
}

void SinkSmtpServer::Session(int fd) {
    SendText(fd, "220 sink ESMTP\r\n");
    std::vector<char> buffer(1 << 18);
    std::string pending;
    bool inData = false;
    std::uint64_t dataBytes = 0;
    std::FILE* capture = nullptr;
    std::string tail;  // the last bytes of data, for an end mark split across reads
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        for (;;) {
            if (inData) {
                // The mark has five bytes, so four carried bytes are enough to find one split
                // across reads.
                const std::string probe = tail + pending;
                const std::size_t end = probe.find("\r\n.\r\n");
                if (end == std::string::npos) {
                    dataBytes += pending.size();
                    if (capture != nullptr)
                        std::fwrite(pending.data(), 1, pending.size(), capture);
                    tail = probe.substr(probe.size() >= 4 ? probe.size() - 4 : 0);
                    pending.clear();
                    break;
                }
                // Converts a position in probe to a count in pending. For "Hi\r\n.\r\n" right
                // after DATA, tail holds 2 bytes and end is 4, so 7 bytes are used and 4 captured.
                const std::size_t used = end + 5 - tail.size();
                // Keep the CR LF ending the last line; drop ".\r\n".
                if (capture != nullptr) {
                    if (end + 2 > tail.size()) {
                        std::fwrite(pending.data(), 1, end + 2 - tail.size(), capture);
                    }
                    std::fclose(capture);
                    capture = nullptr;
                }
                dataBytes += used;
                // Stored before the reply, so a client that has read the 250 finds the size set.
                // It counts the closing ".\r\n" too.
                lastMailBytes_ = dataBytes;
                pending.erase(0, used);
                inData = false;
                tail.clear();
                SendText(fd, "250 2.0.0 accepted\r\n");
                continue;
            }
            const std::size_t eol = pending.find("\r\n");
            if (eol == std::string::npos)
                break;
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 2);
            if (line.rfind("EHLO", 0) == 0 || line.rfind("ehlo", 0) == 0) {
                SendText(fd, "250-sink\r\n250-8BITMIME\r\n250 SIZE 104857600\r\n");
            } else if (line == "DATA") {
                SendText(fd, "354 go ahead\r\n");
                inData = true;
                dataBytes = 0;
                tail = "\r\n";  // the data may end at once with ".\r\n"
                if (!capturePath_.empty()) {
                    capture = std::fopen(capturePath_.c_str(), "wb");
                    capturePath_.clear();
                }
            } else if (line == "QUIT") {
                SendText(fd, "221 bye\r\n");
                return;
            } else {
                SendText(fd, "250 OK\r\n");
            }
        }
    }
    // Reached with an open file when the connection ends in the middle of the data.
    if (capture != nullptr)
        std::fclose(capture);
}

}  // namespace mailbench
