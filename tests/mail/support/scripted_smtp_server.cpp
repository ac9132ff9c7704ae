/*
 * Plays a list of steps against one client on a background thread and records what that client
 * sends. The constructor opens the listening socket and starts the thread, which accepts, runs the
 * steps and then drains the connection. Received bytes collect in a pending buffer from which the
 * steps take lines or message data. The mutex guards the recordings and the release flag, while
 * the pending buffer and TLS session belong to the thread alone. The first failing step records
 * its reason and ends the script.
 */
#include "tests/mail/support/scripted_smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

namespace mailtest {
namespace {

constexpr int kIoTimeoutMs = 8000;
constexpr int kAcceptTimeoutMs = 5000;

// Bounds each blocking read and write; 8000 ms becomes 8 s and 0 µs. TLS uses the same socket, so
// the limits hold there as well.
void SetTimeouts(int fd) {
    timeval tv{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

ScriptedSmtpServer::ScriptedSmtpServer(std::vector<Step> script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below.
    address.sin_port = 0;
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_, 4) == 0) {
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // Started last, because the thread uses the listener set up above. A client may connect before
    // the thread reaches accept, as the socket is already listening.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
    // Releasing first keeps a Hold step from delaying the join, and the join must come before the
    // listener and TLS context are freed.
    Release();
    WaitDone();
    if (listener_ >= 0)
        ::close(listener_);
    if (tlsContext_ != nullptr)
        SSL_CTX_free(tlsContext_);
}

void ScriptedSmtpServer::Release() {
    std::lock_guard lock(mutex_);
    // The flag stays set, so a Hold step reached after this call does not wait.
    release_ = true;
    released_.notify_all();
}

void ScriptedSmtpServer::WaitDone() {
    // The check makes a repeated call harmless, such as the destructor's after a test has already
    // waited.
    if (thread_.joinable())
        thread_.join();
}

std::vector<std::string> ScriptedSmtpServer::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}
std::string ScriptedSmtpServer::Data() const {
    std::lock_guard lock(mutex_);
    return data_;
}
std::string ScriptedSmtpServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}
std::string ScriptedSmtpServer::ServerNameIndication() const {
    std::lock_guard lock(mutex_);
    return sni_;
}
std::string ScriptedSmtpServer::Failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void ScriptedSmtpServer::Fail(const std::string& why) {
    std::lock_guard lock(mutex_);
    // Keeps the earliest reason.
    if (failure_.empty())
        failure_ = why;
}

void ScriptedSmtpServer::Serve() {
    // A write to a client that has gone must not end the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask applies to this thread only. It is needed for SSL_write, which cannot be given
    // MSG_NOSIGNAL as the plain send is.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    pollfd p{listener_, POLLIN, 0};
    // The limit lets the thread end, and so be joined, even if the test never connects.
    if (listener_ < 0 || ::poll(&p, 1, kAcceptTimeoutMs) <= 0) {
        Fail("no client connected");
        return;
    }
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        Fail("accept failed");
        return;
    }
    ++connections_;
    SetTimeouts(fd);
    RunScript(fd);
    if (tls_ != nullptr) {
        // Freeing the session does not close the descriptor given to SSL_set_fd, so that is closed
        // separately.
        SSL_free(tls_);
        tls_ = nullptr;
    }
    ::close(fd);
}

bool ScriptedSmtpServer::ReadMore(int fd) {
    char buffer[16384];
    const int got = tls_ != nullptr ? SSL_read(tls_, buffer, sizeof buffer)
                                    : static_cast<int>(::recv(fd, buffer, sizeof buffer, 0));
    if (got <= 0)
        return false;
    // No lock is needed here, as only the server thread touches this buffer; the recording below
    // is shared with the test.
    pending_.append(buffer, static_cast<std::size_t>(got));
    std::lock_guard lock(mutex_);
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool ScriptedSmtpServer::ReadLine(int fd, std::string& line) {
    for (;;) {
        // Looks in the buffer before reading, so pipelined commands work: "NOOP\r\nQUIT\r\n"
        // yields "NOOP" and leaves "QUIT\r\n" for the next call.
        const std::size_t end = pending_.find("\r\n");
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            return true;
        }
        if (!ReadMore(fd))
            return false;
    }
}

bool ScriptedSmtpServer::SendAll(int fd, const std::string& bytes) {
    if (tls_ != nullptr)
        return SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size())) > 0;
    // A plain send may accept only part of the bytes, so it repeats from the first unsent one.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void ScriptedSmtpServer::RunScript(int fd) {
    for (const Step& step : script_) {
        switch (step.kind) {
            case Step::Kind::Send:
                if (!SendAll(fd, step.text))
                    return Fail("send failed");
                break;
            case Step::Kind::Line: {
                std::string line;
                if (!ReadLine(fd, line))
                    return Fail("no request line");
                break;
            }
            case Step::Kind::Data: {
                std::size_t end;
                // Searches the whole buffer after each read, because the end mark can be split
                // between two reads.
                while ((end = pending_.find("\r\n.\r\n")) == std::string::npos) {
                    if (!ReadMore(fd))
                        return Fail("data not complete");
                }
                std::lock_guard lock(mutex_);
                // The mark is 5 bytes long: in "Hi\r\n.\r\nQUIT\r\n" it is found at 2, so 7 bytes
                // are taken and "QUIT\r\n" remains. Doubled leading dots are kept as received.
                data_ += pending_.substr(0, end + 5);
                pending_.erase(0, end + 5);
                break;
            }
            case Step::Kind::StartTls: {
                if (tlsContext_ == nullptr)
                    tlsContext_ = SSL_CTX_new(TLS_server_method());
                if (SSL_CTX_use_certificate_chain_file(tlsContext_, step.text.c_str()) != 1 ||
                    SSL_CTX_use_PrivateKey_file(tlsContext_, step.key.c_str(), SSL_FILETYPE_PEM) !=
                        1) {
                    return Fail("certificate not loaded");
                }
                tls_ = SSL_new(tlsContext_);
                SSL_set_fd(tls_, fd);
                if (SSL_accept(tls_) != 1) {
                    // Empties this thread's OpenSSL error queue, so old entries cannot affect
                    // later calls.
                    ERR_clear_error();
                    return Fail("TLS accept failed");
                }
                // The name is null when the client sent none, and the recorded one then stays
                // empty.
                if (const char* name = SSL_get_servername(tls_, TLSEXT_NAMETYPE_host_name)) {
                    std::lock_guard lock(mutex_);
                    sni_ = name;
                }
                break;
            }
            case Step::Kind::Close:
                // Skips the drain, so the connection is closed at once.
                return;
            case Step::Kind::Pause:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
                break;
            case Step::Kind::Call:
                // Runs on the server thread without the mutex held, so the action may call Release
                // or read the recordings, but it must not call WaitDone, which would join the
                // thread to itself.
                step.call();
                break;
            case Step::Kind::Hold: {
                std::unique_lock lock(mutex_);
                // The predicate covers an earlier release and spurious wakeups. On timeout the
                // script simply goes on, with no failure recorded.
                released_.wait_for(lock, std::chrono::seconds(10), [this] { return release_; });
                break;
            }
        }
    }
    Drain(fd);
}

void ScriptedSmtpServer::Drain(int fd) {
    std::string line;
    // Ends on hang-up, on an error or after a read timeout, none of which counts as a failure.
    // Lines other than an exact "QUIT" are recorded but get no answer.
    while (ReadLine(fd, line)) {
        if (line == "QUIT")
            SendAll(fd, "221 bye\r\n");
    }
}

}  // namespace mailtest
