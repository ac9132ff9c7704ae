// CSmtp: the whole mail client. One object holds the server, the credentials, the addresses,
// the message lines and the attachments of one mail; it connects (plain, STARTTLS or TLS from
// the first byte), greets with EHLO, logs in, sends the mail and says goodbye with QUIT.
//
// Every failure is raised as ECSmtp. Every protocol step is driven by its row of the command
// table (smtp_commands.h), and every wait for the socket is bounded by that row's time-out.
// On top of that, a whole session, from the connect to the last reply, is bounded by
// kSessionTimeLimit: a server that trickles its bytes just fast enough for every single wait
// is ended with 402 once the session has run that long.
//
// Two fixed 10,240-byte buffers carry all traffic: a request is formatted into the send buffer
// and a complete reply ends up in the receive buffer. Limits beyond them:
//   - A request that would not fit the send buffer (more than 10,239 characters) is refused
//     with 412 before any of it is sent; header and body lines are checked before MAIL FROM,
//     so a mail is never cut off in the middle of its data.
//   - A reply whose text grows beyond 10,239 characters before its last line arrives is
//     refused with 408, so a server that never ends its reply cannot make the client grow
//     without bound or wait forever.
//
// One object is used by one thread. The mail job lets at most one session exist at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manager/mail/cancel_signal.h"
#include "manager/mail/smtp_commands.h"
#include "manager/mail/smtp_error.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tesl::mail {

enum SmtpSecurity : int { NoTls = 0, UpgradeTls = 1, DirectTls = 2, KeepMode = 3 };

inline constexpr std::size_t kBufferSize = 10240;
inline constexpr std::size_t kMaxText = kBufferSize - 1;
inline constexpr char kMimeBoundary[] = "__MESSAGE__ID__54yg6f6h6y456345";
inline constexpr std::uint64_t kMaxAttachmentTotal = 26214400;  // 25 x 1,048,576
// The longest a session may take in all: well above a slow but working server (a greeting, a
// login and a few kilobytes of alert text, even with the 600 s end-of-data wait of the table),
// far below the hours a trickling server could otherwise hold the mail job.
inline constexpr std::chrono::minutes kSessionTimeLimit{15};

using SessionClock = std::function<std::chrono::steady_clock::time_point()>;

struct Recipient {
    std::string name;
    std::string address;
};

class CSmtp {
  public:
    CSmtp();
    virtual ~CSmtp();
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    // --- The mail ---------------------------------------------------------------------
    void SetSenderMail(std::string address) { senderAddress_ = std::move(address); }
    void SetSenderName(std::string name) { senderName_ = std::move(name); }
    void SetSubject(std::string subject) { subject_ = std::move(subject); }
    void SetCharSet(std::string charset) { charset_ = std::move(charset); }
    void SetXMailer(std::string text) { xMailer_ = std::move(text); }
    void SetReplyTo(std::string address) { replyTo_ = std::move(address); }
    void SetReadReceipt(bool on) { readReceipt_ = on; }
    void SetXPriority(int priority) { priority_ = priority; }
    void SetHtml(bool on) { html_ = on; }
    // A recipient with an optional display name. A missing (null) address raises 209; an
    // empty one is kept and refused later by the server or the envelope checks.
    void AddRecipient(const char* address, const char* name = nullptr);
    void AddCCRecipient(const char* address, const char* name = nullptr);
    void AddBCCRecipient(const char* address, const char* name = nullptr);
    void AddRecipient(const std::string& address, const std::string& name = {}) {
        AddRecipient(address.c_str(), name.c_str());
    }
    void AddCCRecipient(const std::string& address, const std::string& name = {}) {
        AddCCRecipient(address.c_str(), name.c_str());
    }
    void AddBCCRecipient(const std::string& address, const std::string& name = {}) {
        AddBCCRecipient(address.c_str(), name.c_str());
    }
    void AddAttachment(std::string path) { attachments_.push_back(std::move(path)); }
    void AddMsgLine(std::string line) { bodyLines_.push_back(std::move(line)); }

    // --- The account and server -------------------------------------------------------
    void SetLogin(std::string login) { login_ = std::move(login); }
    void SetPassword(std::string password) { password_ = std::move(password); }
    void SetSMTPServer(std::string server, std::uint16_t port = 0) {
        server_ = std::move(server);
        port_ = port;
    }
    void SetSecurityType(SmtpSecurity mode) { security_ = mode; }
    void SetAuthenticate(bool on) { authenticate_ = on; }

    // --- Test seams ---------------------------------------------------------------------
    // Length of one second of the command table, so that the 300 s and 180 s rules can be
    // exercised in milliseconds. Real sessions keep one second.
    void SetTimeUnit(std::chrono::milliseconds unit) { timeUnit_ = unit; }
    // The clock of the Date header and of the DIGEST-MD5 cnonce.
    void SetClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }
    // The overall limit of a session (kSessionTimeLimit), and the clock it is measured on
    // (the monotonic clock); both for tests.
    void SetSessionTimeLimit(std::chrono::milliseconds limit) { sessionLimit_ = limit; }
    void SetSessionClock(SessionClock clock) { sessionClock_ = std::move(clock); }
    // Ends every wait of the session at once when fired (raising 402); the caller keeps the
    // signal alive while the session exists.
    void SetCancelSignal(const CancelSignal* cancel) { cancel_ = cancel; }
    // The name sent with EHLO (read from the system at construction).
    void SetLocalHostName(std::string name) { hostName_ = std::move(name); }

    // --- The session --------------------------------------------------------------------
    // Connects, reads the greeting, greets, applies the security mode and logs in. Returns
    // true or raises; a failure has closed the connection (QUIT only when greeted and the
    // server did not answer 530).
    bool OpenSession(const std::string& server, std::uint16_t port, int security,
                     bool authenticate);
    // Sends the whole mail, opening the session first when no connection is open. The
    // session stays open and greeted afterwards.
    void Transmit();
    // QUIT when greeted, then the socket is closed.
    void CloseSession();

    // --- Steps, for the logins, the composition and the tests ---------------------------
    bool HasKeyword(std::string_view word) const;
    void Greet();
    void UpgradeToTls();
    void TlsHandshake();
    // Sends the NUL-terminated text of the send buffer. Secret requests are left out of the
    // debug trace.
    void WriteRequest(SmtpCommand command, bool traced = true);
    std::size_t ReadChunk(SmtpCommand command);
    void ReadReply(SmtpCommand command, bool traced = true);
    // Writes the concatenated parts into the send buffer; 412 when they do not fit.
    void SetRequest(std::initializer_list<std::string_view> parts);
    void ComposeHeader();

    const char* SendBuffer() const { return sendBuf_.get(); }
    const char* ReceiveBuffer() const { return recvBuf_.get(); }
    bool Greeted() const { return greeted_; }
    bool Connected() const { return socket_ >= 0; }
    int Security() const { return security_; }
    const std::string& LocalHostName() const { return hostName_; }

    // The header text for a given time, without the checks of ComposeHeader.
    std::string HeaderText(std::time_t now) const;

  private:
    enum class Wait { Read, Write, ReadWrite };
    enum class WaitResult { Ready, TimedOut };

    // Session set-up.
    void Connect(const std::string& server, std::uint16_t port);
    void CreateTlsContext();
    void Authenticate();
    void AuthLogin();
    void AuthPlain();
    void AuthCramMd5();
    void AuthDigestMd5();
    std::string PeerAddress() const;
    void CloseSocket();
    void HoldPartialSegments(bool hold);
    void ReleaseTls();
    void ReleaseTlsContext();

    // I/O.
    WaitResult WaitSocket(Wait what, int seconds) const;
    void WaitOrRaise(Wait what, int seconds) const;
    void WriteBytes(const char* data, std::size_t length, const CommandRow& row);
    void WritePlain(const char* data, std::size_t length, const CommandRow& row);
    void WriteTls(const char* data, std::size_t length, const CommandRow& row);
    std::size_t ReadChunkTls(const CommandRow& row);
    void Exchange(SmtpCommand command, bool traceRequest = true, bool traceReply = true);

    // Composition.
    void CheckAttachmentSizes() const;
    void CheckRequestSizes(std::time_t now) const;
    void SendEnvelope();
    void SendBody();
    void SendAttachment(const std::string& path);
    void ComposeHeaderAt(std::time_t now);
    std::string AttachmentPartHeader(const std::string& path) const;

    std::time_t Now() const { return clock_ ? clock_() : std::time(nullptr); }
    std::chrono::steady_clock::time_point SessionNow() const {
        return sessionClock_ ? sessionClock_() : std::chrono::steady_clock::now();
    }

    std::string hostName_;
    std::string senderAddress_;
    std::string senderName_;
    std::string subject_;
    std::string charset_ = "US-ASCII";
    std::string xMailer_;
    std::string replyTo_;
    bool readReceipt_ = false;
    std::string login_;
    std::string password_;
    std::string server_;
    std::string peerName_;  // the server of the open session, checked against its certificate
    std::uint16_t port_ = 0;
    bool authenticate_ = true;
    int priority_ = 3;
    std::unique_ptr<char[]> sendBuf_;
    std::unique_ptr<char[]> recvBuf_;
    int socket_ = -1;
    bool greeted_ = false;
    std::vector<Recipient> to_;
    std::vector<Recipient> cc_;
    std::vector<Recipient> bcc_;
    std::vector<std::string> attachments_;
    std::vector<std::string> bodyLines_;
    bool html_ = false;
    int security_ = NoTls;
    SSL_CTX* tlsContext_ = nullptr;
    SSL* tls_ = nullptr;

    std::chrono::milliseconds timeUnit_{1000};
    std::function<std::time_t()> clock_;
    std::chrono::milliseconds sessionLimit_{kSessionTimeLimit};
    SessionClock sessionClock_;
    std::chrono::steady_clock::time_point sessionDeadline_ =
        std::chrono::steady_clock::time_point::max();
    const CancelSignal* cancel_ = nullptr;
    bool inData_ = false;  // between DATA's 354 and the end-of-data reply
};

// The port a session connects to: a non-zero port as it is, else the system's "mail"
// service, else 25.
std::uint16_t ResolvePort(std::uint16_t port);

}  // namespace tesl::mail
