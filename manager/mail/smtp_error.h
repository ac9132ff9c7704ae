// The one exception type of the mail client: a numeric error code with a fixed English text.
// Every failure of a session (connection, TLS, I/O, a refused step, authentication,
// composition) is raised as an ECSmtp; the mail job is its only catcher.
#pragma once

#include <string>

namespace tesl::mail {

class ECSmtp {
  public:
    explicit ECSmtp(int code) : code_(code) {}

    int ErrorCode() const { return code_; }
    // The text of the error table; unknown codes give "Undefined error id", code 0 nothing.
    std::string ErrorText() const;

  private:
    int code_;
};

// Codes with a name in the code, so that raising sites read as what went wrong.
namespace smtp_error {
inline constexpr int kSocketsInit = 100;     // never raised: sockets need no start-up
inline constexpr int kSocketsVersion = 101;  // never raised
inline constexpr int kSendFailed = 102;
inline constexpr int kRecvFailed = 103;
inline constexpr int kConnectFailed = 104;
inline constexpr int kUnknownServer = 105;
inline constexpr int kInvalidSocket = 106;  // socket() failed
inline constexpr int kHostnameFailed = 107;
inline constexpr int kNonBlockingFailed = 108;  // O_NONBLOCK could not be set
inline constexpr int kWaitFailed = 109;         // poll() itself failed or the connect was refused
inline constexpr int kNoSender = 201;
inline constexpr int kNoRecipient = 203;
inline constexpr int kNoLogin = 204;
inline constexpr int kNoPassword = 205;
inline constexpr int kAuthMemory = 206;
inline constexpr int kBadDigestChallenge = 207;
inline constexpr int kNoDigestPeer = 208;
inline constexpr int kNoRecipientAddress = 209;
inline constexpr int kServerClosed = 400;
inline constexpr int kNotResponding = 402;
inline constexpr int kCancelled = 402;  // the session was abandoned at shutdown
inline constexpr int kConnectTimeout = 403;
inline constexpr int kAttachmentMissing = 404;
inline constexpr int kMessageTooBig = 405;
inline constexpr int kLackOfMemory = 408;
inline constexpr int kClockError = 409;
inline constexpr int kNoRecvBuffer = 410;
inline constexpr int kNoSendBuffer = 411;
inline constexpr int kRequestTooLong = 412;
inline constexpr int kTlsProblem = 414;
inline constexpr int kNoStartTls = 416;
inline constexpr int kNoAuthMechanism = 417;
}  // namespace smtp_error

}  // namespace tesl::mail
