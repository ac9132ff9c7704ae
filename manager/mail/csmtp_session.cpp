// Session set-up and tear-down: connect, greeting, EHLO, STARTTLS, QUIT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "manager/mail/csmtp.h"
#include "manager/mail/tls_library.h"
#include "platform/debug_trace.h"

namespace tesl::mail {
namespace {

constexpr int kConnectTimeoutSeconds = 180;

// An IPv4 address for the server text: a dotted address is taken as it is, without a name
// lookup; anything else is resolved, keeping the first address.
bool ResolveServer(const std::string& server, in_addr& address) {
    if (inet_pton(AF_INET, server.c_str(), &address) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (server.empty() || getaddrinfo(server.c_str(), nullptr, &hints, &found) != 0)
        return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

bool IsKeywordEnd(const char* after) {
    return after[0] == ' ' || after[0] == '=' || (after[0] == '\r' && after[1] == '\n');
}

bool IsKeywordStart(char before) {
    return before == ' ' || before == '-' || before == '=';
}

}  // namespace

std::uint16_t ResolvePort(std::uint16_t port) {
    if (port != 0)
        return port;
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    if (getservbyname_r("mail", nullptr, &entry, scratch, sizeof scratch, &found) == 0 &&
        found != nullptr) {
        return ntohs(static_cast<std::uint16_t>(found->s_port));
    }
    return 25;
}

CSmtp::CSmtp() {
    char name[255] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        throw ECSmtp(smtp_error::kHostnameFailed);
    hostName_ = name;
    sendBuf_.reset(new (std::nothrow) char[kBufferSize]);
    recvBuf_.reset(new (std::nothrow) char[kBufferSize]);
    if (!sendBuf_ || !recvBuf_)
        throw ECSmtp(smtp_error::kLackOfMemory);
    sendBuf_[0] = '\0';
    recvBuf_[0] = '\0';
}

CSmtp::~CSmtp() {
    if (greeted_) {
        try {
            CloseSession();
        } catch (const ECSmtp&) {
            // A farewell that fails changes nothing for a mail that is already decided.
        }
    }
    CloseSocket();
    ReleaseTls();
    ReleaseTlsContext();
    ForgetTlsThreadErrors();
}

void CSmtp::AddRecipient(const char* address, const char* name) {
    if (address == nullptr)
        throw ECSmtp(smtp_error::kNoRecipientAddress);
    to_.push_back({name != nullptr ? name : "", address});
}

void CSmtp::AddCCRecipient(const char* address, const char* name) {
    if (address == nullptr)
        throw ECSmtp(smtp_error::kNoRecipientAddress);
    cc_.push_back({name != nullptr ? name : "", address});
}

void CSmtp::AddBCCRecipient(const char* address, const char* name) {
    if (address == nullptr)
        throw ECSmtp(smtp_error::kNoRecipientAddress);
    bcc_.push_back({name != nullptr ? name : "", address});
}

void CSmtp::Connect(const std::string& server, std::uint16_t port) {
    CloseSocket();  // a connection left open by an earlier session is not leaked
    sessionDeadline_ = SessionNow() + sessionLimit_;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ECSmtp(smtp_error::kInvalidSocket);
    socket_ = fd;

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(ResolvePort(port));
    if (!ResolveServer(server, peer.sin_addr)) {
        CloseSocket();
        throw ECSmtp(smtp_error::kUnknownServer);
    }
    // Requests and data blocks are written whole, one call each; without this the kernel would
    // hold every small block until the previous one is acknowledged.
    const int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        CloseSocket();
        throw ECSmtp(smtp_error::kNonBlockingFailed);
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return;
    if (errno != EINPROGRESS) {
        CloseSocket();
        throw ECSmtp(smtp_error::kConnectFailed);
    }
    if (WaitSocket(Wait::Write, kConnectTimeoutSeconds) == WaitResult::TimedOut) {
        CloseSocket();
        throw ECSmtp(smtp_error::kConnectTimeout);
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    // A refused or failed connect shows as an error on the socket.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0) {
        CloseSocket();
        throw ECSmtp(smtp_error::kWaitFailed);
    }
}

bool CSmtp::OpenSession(const std::string& server, std::uint16_t port, int security,
                        bool authenticate) {
    try {
        recvBuf_[0] = '\0';
        peerName_ = server;
        Connect(server, port);
        if (security != KeepMode)
            security_ = security;
        if (security_ == UpgradeTls || security_ == DirectTls) {
            CreateTlsContext();
            if (security_ == DirectTls)
                TlsHandshake();
        }
        ReadReply(SmtpCommand::Greeting);
        Greet();
        if (security_ == UpgradeTls) {
            UpgradeToTls();
            Greet();
        }
        if (!authenticate || !HasKeyword("AUTH"))
            return true;
        Authenticate();
        return true;
    } catch (const ECSmtp&) {
        // A server that demands a login or TLS first answers 530 and will not take a QUIT.
        if (std::strncmp(recvBuf_.get(), "530", 3) == 0)
            greeted_ = false;
        CloseSession();
        throw;
    }
}

void CSmtp::Greet() {
    SetRequest({"EHLO ", hostName_.empty() ? std::string_view("domain") : hostName_, "\r\n"});
    Exchange(SmtpCommand::Ehlo);
    greeted_ = true;
}

bool CSmtp::HasKeyword(std::string_view word) const {
    const char* reply = recvBuf_.get();
    const std::size_t length = std::strlen(reply);
    if (word.empty() || word.size() > length)
        return false;
    for (std::size_t at = 1; at + word.size() <= length; ++at) {
        if (!IsKeywordStart(reply[at - 1]))
            continue;
        bool same = true;
        for (std::size_t i = 0; i < word.size() && same; ++i) {
            same = std::toupper(static_cast<unsigned char>(reply[at + i])) ==
                   std::toupper(static_cast<unsigned char>(word[i]));
        }
        // The text is NUL-terminated, so looking two characters ahead stays inside it.
        if (same && at + word.size() < length && IsKeywordEnd(reply + at + word.size())) {
            return true;
        }
    }
    return false;
}

void CSmtp::UpgradeToTls() {
    if (!HasKeyword("STARTTLS"))
        throw ECSmtp(smtp_error::kNoStartTls);
    SetRequest({"STARTTLS\r\n"});
    Exchange(SmtpCommand::StartTls);
    TlsHandshake();
}

void CSmtp::CloseSession() {
    if (greeted_) {
        greeted_ = false;
        try {
            SetRequest({"QUIT\r\n"});
            Exchange(SmtpCommand::Quit);
        } catch (const ECSmtp&) {
            CloseSocket();
            ReleaseTls();
            throw;
        }
    }
    CloseSocket();
    ReleaseTls();
}

// While the message data streams, the kernel may fill whole segments from consecutive blocks;
// releasing the hold pushes out the rest at once, so the end mark never waits.
void CSmtp::HoldPartialSegments(bool hold) {
    const int value = hold ? 1 : 0;
    if (socket_ >= 0)
        setsockopt(socket_, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void CSmtp::CloseSocket() {
    if (socket_ >= 0) {
        // The TLS session refers to the socket; it goes first.
        ReleaseTls();
        ::close(socket_);
    }
    socket_ = -1;
}

}  // namespace tesl::mail
