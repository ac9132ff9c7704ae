// Requests and replies: every wait is bounded by the step's row of the command table.
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "manager/mail/csmtp.h"
#include "platform/debug_trace.h"

namespace tesl::mail {
namespace {

// The position after the last line of a complete reply, or npos while it is incomplete. Lines
// end in CR LF; a line of three digits followed by a space (or by nothing but CR LF) is the
// last one, a "-" after the digits marks a continuation line, and shorter lines are skipped.
std::size_t FindLastLine(const std::string& text, std::size_t& lastLineStart) {
    std::size_t start = 0;
    for (;;) {
        // Take "250-a", CR LF, "250 OK", CR LF: the first line is 7 characters long and has "-" at
        // index 3, so the scan moves to 7; the second line matches, giving lastLineStart 7 and the
        // return value 15.
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            return std::string::npos;
        const std::size_t length = end + 2 - start;
        const auto digit = [&](std::size_t i) {
            return std::isdigit(static_cast<unsigned char>(text[start + i])) != 0;
        };
        // The length counts CR LF, so 5 means bare digits. Testing it first keeps the digit reads
        // inside the line.
        if (length >= 5 && digit(0) && digit(1) && digit(2) &&
            (length == 5 || text[start + 3] == ' ')) {
            lastLineStart = start;
            return end + 2;
        }
        start = end + 2;
    }
}

}  // namespace

CSmtp::WaitResult CSmtp::WaitSocket(Wait what, int seconds) const {
    // poll ignores a negative descriptor and leaves its revents at 0, so without a cancel object
    // the second entry never fires.
    pollfd p[2] = {{socket_, 0, 0}, {cancel_ != nullptr ? cancel_->Fd() : -1, POLLIN, 0}};
    if (what != Wait::Write)
        p[0].events |= POLLIN;
    if (what != Wait::Read)
        p[0].events |= POLLOUT;
    long long ms = static_cast<long long>(seconds) * timeUnit_.count();
    // The session's overall limit caps every single wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(sessionDeadline_ - SessionNow());
    if (left.count() <= 0) {
        platform::DebugTrace("SMTP session time limit reached");
        throw ECSmtp(smtp_error::kNotResponding);
    }
    // Remembers which limit is the shorter one, because they end differently: with 20 s of session
    // left, a 180 s step waits 20 s and then throws, while an uncapped step returns TimedOut and
    // lets the caller choose the error.
    const bool cappedBySession = left.count() < ms;
    if (cappedBySession)
        ms = left.count();
    const int timeout = ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
    for (;;) {
        const int ready = ::poll(p, 2, timeout);
        // Cancellation is tested before readiness, so it wins even when the socket has data
        // waiting.
        if (ready > 0 && p[1].revents != 0)
            throw ECSmtp(smtp_error::kCancelled);
        if (ready > 0)
            return WaitResult::Ready;  // errors and hang-ups surface in the I/O call
        if (ready == 0 && cappedBySession) {
            platform::DebugTrace("SMTP session time limit reached");
            throw ECSmtp(smtp_error::kNotResponding);
        }
        if (ready == 0)
            return WaitResult::TimedOut;
        if (errno != EINTR)
            throw ECSmtp(smtp_error::kWaitFailed);
    }
}

// For callers that need no timeout error of their own; Connect uses WaitSocket directly so that it
// can close the socket and report kConnectTimeout.
void CSmtp::WaitOrRaise(Wait what, int seconds) const {
    if (WaitSocket(what, seconds) == WaitResult::TimedOut) {
        throw ECSmtp(smtp_error::kNotResponding);
    }
}

void CSmtp::SetRequest(std::initializer_list<std::string_view> parts) {
    if (!sendBuf_)
        throw ECSmtp(smtp_error::kNoSendBuffer);
    // The total is checked before the first byte is copied, so a refused request leaves the buffer
    // as it was.
    std::size_t length = 0;
    for (auto part : parts)
        length += part.size();
    if (length > kMaxText)
        throw ECSmtp(smtp_error::kRequestTooLong);
    char* out = sendBuf_.get();
    for (auto part : parts) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    }
    *out = '\0';
}

void CSmtp::WriteRequest(SmtpCommand command, bool traced) {
    if (!sendBuf_)
        throw ECSmtp(smtp_error::kNoSendBuffer);
    const CommandRow& row = FindCommand(command);
    const char* data = sendBuf_.get();
    // The length comes from the terminator SetRequest wrote, so a request must be set before each
    // call. SendAttachment keeps its own count and goes straight to WriteBytes.
    const std::size_t length = std::strlen(data);
    WriteBytes(data, length, row);
    if (traced) {
        platform::DebugTrace(std::string_view(data, length));
    } else {
        std::memset(sendBuf_.get(), 0, length);  // no copy of a credential outlives its send
    }
}

void CSmtp::WriteBytes(const char* data, std::size_t length, const CommandRow& row) {
    if (tls_ != nullptr) {
        WriteTls(data, length, row);
    } else {
        WritePlain(data, length, row);
    }
}

void CSmtp::WritePlain(const char* data, std::size_t length, const CommandRow& row) {
    std::size_t sent = 0;
    // A send may take only part of the data: if 3000 of 5000 bytes go out, the next round waits
    // again and offers the remaining 2000.
    while (sent < length) {
        WaitOrRaise(Wait::Write, row.sendTimeoutSeconds);
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that could end the process.
        const ssize_t result = ::send(socket_, data + sent, length - sent, MSG_NOSIGNAL);
        // The socket is non-blocking, so it can refuse data even after poll reported it ready;
        // nothing was sent, and the same bytes are tried again.
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (result <= 0)
            throw ECSmtp(smtp_error::kSendFailed);
        sent += static_cast<std::size_t>(result);
    }
}

std::size_t CSmtp::ReadChunk(SmtpCommand command) {
    if (!recvBuf_)
        throw ECSmtp(smtp_error::kNoRecvBuffer);
    const CommandRow& row = FindCommand(command);
    if (tls_ != nullptr)
        return ReadChunkTls(row);
    for (;;) {
        WaitOrRaise(Wait::Read, row.receiveTimeoutSeconds);
        // Each chunk overwrites the previous one from the start of the buffer, which is why
        // ReadReply collects them in its own string.
        const ssize_t result = ::recv(socket_, recvBuf_.get(), kMaxText, 0);
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (result < 0)
            throw ECSmtp(smtp_error::kRecvFailed);
        // Zero bytes mean that the server closed its side in order, so the awaited reply can no
        // longer be completed.
        if (result == 0)
            throw ECSmtp(smtp_error::kServerClosed);
        recvBuf_[static_cast<std::size_t>(result)] = '\0';
        return static_cast<std::size_t>(result);
    }
}

void CSmtp::ReadReply(SmtpCommand command, bool traced) {
    const CommandRow& row = FindCommand(command);
    std::string reply;
    std::size_t lastLine = 0;
    for (;;) {
        const std::size_t got = ReadChunk(command);
        reply.append(recvBuf_.get(), got);
        // The whole text collected so far is searched again, so a CR LF or a code split between
        // two chunks is still recognised.
        if (FindLastLine(reply, lastLine) != std::string::npos)
            break;
        // An unfinished reply that no longer fits the receive buffer is refused rather than
        // kept growing.
        if (reply.size() >= kMaxText)
            throw ECSmtp(smtp_error::kLackOfMemory);
    }
    // The last chunk can complete the reply and still push it past the limit, so the size is
    // tested again before the copy.
    if (reply.size() > kMaxText)
        throw ECSmtp(smtp_error::kLackOfMemory);
    // The joined reply goes back into recvBuf_ before its code is judged: HasKeyword and the
    // challenge decoding read it there, and OpenSession looks there for "530" after a throw.
    std::memcpy(recvBuf_.get(), reply.data(), reply.size());
    recvBuf_[reply.size()] = '\0';
    if (traced)
        platform::DebugTrace(reply);
    // FindLastLine has verified these three digits; "334" gives 300 + 30 + 4. In a reply of
    // several lines only the last line's code counts.
    const int code = (reply[lastLine] - '0') * 100 + (reply[lastLine + 1] - '0') * 10 +
                     (reply[lastLine + 2] - '0');
    if (code != row.expectedCode)
        throw ECSmtp(row.errorCode);
}

// Expects the request to be in sendBuf_ already and leaves the reply in recvBuf_ until the next
// read. Message data uses WriteRequest alone, since the server answers only after the end mark.
void CSmtp::Exchange(SmtpCommand command, bool traceRequest, bool traceReply) {
    WriteRequest(command, traceRequest);
    ReadReply(command, traceReply);
}

}  // namespace tesl::mail
