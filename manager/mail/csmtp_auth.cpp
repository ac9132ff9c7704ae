// SMTP AUTH: the mechanism is chosen by a fixed preference, LOGIN, PLAIN, CRAM-MD5, DIGEST-MD5,
// whatever order the server lists them in. Requests that carry the login, the password or a
// value computed from them stay out of the debug trace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "manager/mail/csmtp.h"
#include "manager/mail/sasl_responses.h"
#include "platform/base64.h"
#include "platform/debug_trace.h"

namespace tesl::mail {
namespace {

// Passed as a trace argument of Exchange; for the request, false also makes WriteRequest zero the
// send buffer after sending.
constexpr bool kSecret = false;

// Overwrites a working copy of a secret before its memory is given back.
void Wipe(std::string& secret) {
    // Writing through a volatile pointer keeps the compiler from dropping these stores as dead, as
    // it may for a plain fill of a string about to be destroyed.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

// Declare it after the string it guards: locals are destroyed in reverse order, so the wipe runs
// while the string still exists, also when Exchange throws.
struct WipeOnExit {
    std::string& value;
    ~WipeOnExit() { Wipe(value); }
};

}  // namespace

void CSmtp::Authenticate() {
    if (login_.empty())
        throw ECSmtp(smtp_error::kNoLogin);
    if (password_.empty())
        throw ECSmtp(smtp_error::kNoPassword);
    // HasKeyword searches recvBuf_, so the EHLO reply must still be there; the choice is made
    // before the chosen mechanism's first exchange overwrites it.
    if (HasKeyword("LOGIN")) {
        AuthLogin();
    } else if (HasKeyword("PLAIN")) {
        AuthPlain();
    } else if (HasKeyword("CRAM-MD5")) {
        AuthCramMd5();
    } else if (HasKeyword("DIGEST-MD5")) {
        AuthDigestMd5();
    } else {
        throw ECSmtp(smtp_error::kNoAuthMechanism);
    }
}

void CSmtp::AuthLogin() {
    platform::DebugTrace("AUTH: LOGIN");
    SetRequest({"AUTH LOGIN\r\n"});
    Exchange(SmtpCommand::AuthLogin);
    std::string line = platform::EncodeBase64(login_);
    WipeOnExit wipe{line};
    SetRequest({line, "\r\n"});
    Exchange(SmtpCommand::LoginName, kSecret);
    // The guard refers to the variable, not to its first value, so the encoded password is wiped
    // on exit too.
    line = platform::EncodeBase64(password_);
    SetRequest({line, "\r\n"});
    Exchange(SmtpCommand::FinalCredential, kSecret);
}

void CSmtp::AuthPlain() {
    platform::DebugTrace("AUTH: PLAIN");
    std::string message = PlainMessage(login_, password_);
    WipeOnExit wipeMessage{message};
    std::string line = platform::EncodeBase64(message);
    WipeOnExit wipeLine{line};
    SetRequest({"AUTH PLAIN ", line, "\r\n"});
    Exchange(SmtpCommand::AuthPlain, kSecret);
}

void CSmtp::AuthCramMd5() {
    platform::DebugTrace("AUTH: CRAM-MD5");
    SetRequest({"AUTH CRAM-MD5\r\n"});
    Exchange(SmtpCommand::AuthCramMd5);
    const std::size_t length = std::strlen(recvBuf_.get());
    // The reply code and its separator are skipped: "334 abcd" hands on "abcd" and the line end.
    // The copy is needed because the next reply overwrites recvBuf_.
    const std::string challenge =
        platform::DecodeBase64Prefix(length > 4 ? recvBuf_.get() + 4 : "");
    std::string response = CramMd5Response(login_, password_, challenge);
    WipeOnExit wipeResponse{response};
    std::string line = platform::EncodeBase64(response);
    WipeOnExit wipeLine{line};
    SetRequest({line, "\r\n"});
    Exchange(SmtpCommand::FinalCredential, kSecret);
}

std::string CSmtp::PeerAddress() const {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // A failed call and a peer that is not IPv4 both give an empty string, which AuthDigestMd5
    // turns into kNoDigestPeer.
    if (getpeername(socket_, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET) {
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr)
        return {};
    return text;
}

void CSmtp::AuthDigestMd5() {
    platform::DebugTrace("AUTH: DIGEST-MD5");
    SetRequest({"AUTH DIGEST-MD5\r\n"});
    Exchange(SmtpCommand::AuthDigestMd5);
    const std::size_t length = std::strlen(recvBuf_.get());
    const std::string challenge =
        platform::DecodeBase64Prefix(length > 4 ? recvBuf_.get() + 4 : "");
    // The two empty members are filled in below, from the parsed challenge and the peer address,
    // before DigestMd5Response reads them.
    DigestInputs inputs{login_, password_, {}, CnonceFromTime(Now()), {}};
    if (!ParseDigestChallenge(challenge, inputs.challenge)) {
        throw ECSmtp(smtp_error::kBadDigestChallenge);
    }
    const std::string peer = PeerAddress();
    if (peer.empty())
        throw ECSmtp(smtp_error::kNoDigestPeer);
    inputs.digestUri = "smtp/" + peer;
    std::string response = DigestMd5Response(inputs);
    WipeOnExit wipeResponse{response};
    std::string line = platform::EncodeBase64(response);
    WipeOnExit wipeLine{line};
    SetRequest({line, "\r\n"});
    // The server's answer carries its own proof computed from the password.
    Exchange(SmtpCommand::DigestMd5Response, kSecret, kSecret);
    // One more round is needed: an empty line acknowledges the server's proof, and the reply to it
    // decides the login.
    SetRequest({"\r\n"});
    Exchange(SmtpCommand::FinalCredential);
}

}  // namespace tesl::mail
