// The TLS side of a session: context, handshake with certificate and name checks, and the
// encrypted reads and writes over the non-blocking socket.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>

#include "manager/mail/csmtp.h"
#include "manager/mail/tls_library.h"
#include "platform/debug_trace.h"

namespace tesl::mail {
namespace {

constexpr int kHandshakeTimeoutSeconds = 180;
constexpr int kTlsReadPiece = 1024;

bool IsIpLiteral(const std::string& server) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, server.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, server.c_str(), &v6) == 1;
}

[[noreturn]] void RaiseTls(const char* where) {
    std::string message = std::string("TLS: ") + where + " failed";
    const std::string details = DrainTlsErrors();
    if (!details.empty())
        message += ": " + details;
    platform::DebugTrace(message);
    throw ECSmtp(smtp_error::kTlsProblem);
}

}  // namespace

void CSmtp::CreateTlsContext() {
    ReleaseTlsContext();
    if (!EnsureTlsLibrary())
        RaiseTls("library set-up");
    tlsContext_ = SSL_CTX_new(TLS_client_method());
    if (tlsContext_ == nullptr)
        RaiseTls("context creation");
    // The system's trusted roots (SSL_CERT_FILE and SSL_CERT_DIR override them), and a server
    // that fails the chain or name check ends the handshake.
    SSL_CTX_set_verify(tlsContext_, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(tlsContext_) != 1)
        RaiseTls("loading trusted roots");
    // A server that drops the connection without a TLS farewell is treated as a closed
    // connection (400); every reply is checked for completeness line by line anyway.
    SSL_CTX_set_options(tlsContext_, SSL_OP_IGNORE_UNEXPECTED_EOF);
}

void CSmtp::TlsHandshake() {
    if (tlsContext_ == nullptr)
        throw ECSmtp(smtp_error::kTlsProblem);
    tls_ = SSL_new(tlsContext_);
    if (tls_ == nullptr)
        RaiseTls("SSL_new");
    if (SSL_set_fd(tls_, socket_) != 1)
        RaiseTls("SSL_set_fd");
    SSL_set_mode(tls_, SSL_MODE_AUTO_RETRY);
    if (IsIpLiteral(peerName_)) {
        // An address is checked as an address and is never sent as a server name.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls_), peerName_.c_str()) != 1) {
            RaiseTls("setting the expected address");
        }
    } else {
        if (SSL_set1_host(tls_, peerName_.c_str()) != 1)
            RaiseTls("setting the expected name");
        SSL_set_tlsext_host_name(tls_, peerName_.c_str());
    }

    SigpipeGuard guard;
    for (;;) {
        const int result = SSL_connect(tls_);
        const int error = SSL_get_error(tls_, result);
        if (error == SSL_ERROR_NONE)
            break;
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            const long verify = SSL_get_verify_result(tls_);
            if (verify != X509_V_OK) {
                platform::DebugTrace(std::string("TLS: server certificate refused: ") +
                                     X509_verify_cert_error_string(verify));
            }
            RaiseTls("handshake");
        }
        WaitOrRaise(error == SSL_ERROR_WANT_READ ? Wait::Read : Wait::Write,
                    kHandshakeTimeoutSeconds);
    }
    platform::DebugTrace(std::string("TLS: connected with ") + SSL_get_version(tls_));
}

void CSmtp::WriteTls(const char* data, std::size_t length, const CommandRow& row) {
    SigpipeGuard guard;
    bool wantRead = false;
    std::size_t sent = 0;
    while (sent < length) {
        // A write that needs the server's bytes first waits for them alone: the socket is
        // writable all along, so waiting for either would spin without ever timing out.
        WaitOrRaise(wantRead ? Wait::Read : Wait::Write, row.sendTimeoutSeconds);
        const int chunk = static_cast<int>(std::min<std::size_t>(length - sent, 1 << 30));
        const int result = SSL_write(tls_, data + sent, chunk);
        switch (SSL_get_error(tls_, result)) {
            case SSL_ERROR_NONE:
                sent += static_cast<std::size_t>(result);
                wantRead = false;
                break;
            case SSL_ERROR_WANT_READ:
                wantRead = true;
                break;
            case SSL_ERROR_WANT_WRITE:
                wantRead = false;
                break;
            default:
                RaiseTls("SSL_write");
        }
    }
}

std::size_t CSmtp::ReadChunkTls(const CommandRow& row) {
    char* buffer = recvBuf_.get();
    bool wantWrite = false;
    std::size_t total = 0;
    for (;;) {
        // Likewise a read that must first write waits for writability alone.
        WaitOrRaise(wantWrite ? Wait::Write : Wait::Read, row.receiveTimeoutSeconds);
        wantWrite = false;
        for (;;) {
            if (total >= kMaxText)
                throw ECSmtp(smtp_error::kLackOfMemory);
            const int room =
                static_cast<int>(std::min<std::size_t>(kTlsReadPiece, kMaxText - total));
            const int result = SSL_read(tls_, buffer + total, room);
            const int error = SSL_get_error(tls_, result);
            if (error == SSL_ERROR_NONE) {
                total += static_cast<std::size_t>(result);
                if (SSL_pending(tls_) > 0)
                    continue;
                buffer[total] = '\0';
                return total;
            }
            if (error == SSL_ERROR_ZERO_RETURN) {
                if (total == 0)
                    throw ECSmtp(smtp_error::kServerClosed);
                buffer[total] = '\0';
                return total;
            }
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                if (total > 0) {
                    buffer[total] = '\0';
                    return total;
                }
                wantWrite = error == SSL_ERROR_WANT_WRITE;
                break;  // wait again
            }
            if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0) {
                throw ECSmtp(smtp_error::kServerClosed);
            }
            RaiseTls("SSL_read");
        }
    }
}

void CSmtp::ReleaseTls() {
    if (tls_ != nullptr) {
        SigpipeGuard guard;
        SSL_shutdown(tls_);  // a one-way farewell; never waits for the server's
        SSL_free(tls_);
        tls_ = nullptr;
        ForgetTlsThreadErrors();
    }
}

void CSmtp::ReleaseTlsContext() {
    if (tlsContext_ != nullptr) {
        SSL_CTX_free(tlsContext_);
        tlsContext_ = nullptr;
    }
}

}  // namespace tesl::mail
