#include "platform/device_call.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "orvane_wire.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/win32_errors.h"

namespace platform {
namespace {

namespace wire = orvane::wire;

constexpr int kFirstDeviceDescriptor = 3;
// Replies up to this size are received on the stack; every reply of the EC driver fits.
constexpr std::size_t kInlineReplyCapacity = 256;

std::atomic<std::int64_t> g_timeoutMs{kDefaultDeviceTimeout.count()};

// A handle opened without overlapped I/O serialises its requests: two threads sharing one
// handle must never receive each other's replies. One mutex per stripe of descriptors keeps
// that cheap without any per-handle state.
constexpr std::size_t kHandleLockStripes = 64;
std::array<std::mutex, kHandleLockStripes> g_handleLocks;

std::mutex& LockFor(DeviceHandle handle) {
    return g_handleLocks[static_cast<std::size_t>(handle) % kHandleLockStripes];
}

bool Fail(std::uint32_t code) {
    SetLastError(code);
    return false;
}

bool IsDeviceHandle(DeviceHandle handle) {
    return handle >= kFirstDeviceDescriptor && handle <= INT_MAX;
}

std::uint32_t ErrorFromConnect(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ECONNREFUSED:
            return kErrorFileNotFound;
        case EACCES:
        case EPERM:
            return kErrorAccessDenied;
        case EAGAIN:
        case ETIMEDOUT:
        case EINPROGRESS:
            return kErrorSemTimeout;
        default:
            return kErrorGenFailure;
    }
}

std::uint32_t ErrorFromTransfer(int error) {
    switch (error) {
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
            return kErrorBrokenPipe;
        case EBADF:
        case ENOTSOCK:
            return kErrorInvalidHandle;
        case EAGAIN:
            return kErrorSemTimeout;
        case EMSGSIZE:
            return kErrorInvalidParameter;
        default:
            return kErrorGenFailure;
    }
}

timeval ToTimeval(std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return tv;
}

// Every blocking step of the connection (connect, send, receive) waits at most the time-out.
bool ApplyTimeouts(int fd) {
    const timeval tv = ToTimeval(DeviceTimeout());
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

// Moves a descriptor that landed on a standard stream number (closed stdin, ...) above them.
int AwayFromStandardStreams(int fd) {
    if (fd >= kFirstDeviceDescriptor)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstDeviceDescriptor);
    const int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

void PutU32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t GetU32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

bool SendRequest(int fd, std::uint32_t controlCode, const void* input, std::uint32_t inputLength,
                 std::uint32_t outputLength) {
    std::array<std::uint8_t, wire::kRequestHeaderSize> header{};
    PutU32(header.data(), wire::kMajorDeviceControl);
    PutU32(header.data() + 4, controlCode);
    PutU32(header.data() + 8, outputLength);
    PutU32(header.data() + 12, inputLength);
    std::array<iovec, 2> parts{
        {{header.data(), header.size()}, {const_cast<void*>(input), inputLength}}};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = inputLength > 0 ? 2 : 1;
    ssize_t sent;
    do {
        sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return Fail(ErrorFromTransfer(errno));
    return true;
}

// A connection whose reply is overdue is out of step with the driver: a late reply would be
// taken for the answer to the next request. Shutting it down makes every later call on the
// handle fail plainly until the caller opens the device again.
void Abandon(int fd) {
    shutdown(fd, SHUT_RDWR);
}

std::chrono::microseconds ToDuration(const timeval& tv) {
    return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

// A signal interrupts a socket wait that has a time-out even under SA_RESTART. Starting the
// wait over in full would let a steady stream of signals (a profiler's timer, say) keep a call
// on a silent driver waiting for ever, so a retry waits only for what is left of the time-out.
ssize_t ReceiveWithinTimeout(int fd, msghdr& message) {
    timeval full{};
    socklen_t length = sizeof full;
    const bool bounded = getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &full, &length) == 0 &&
                         (full.tv_sec > 0 || full.tv_usec > 0);
    const auto deadline = std::chrono::steady_clock::now() + ToDuration(full);
    bool shortened = false;
    ssize_t received;
    for (;;) {
        received = recvmsg(fd, &message, 0);
        if (received >= 0 || errno != EINTR)
            break;
        if (!bounded)
            continue;
        const auto left = std::chrono::ceil<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = EAGAIN;
            break;
        }
        timeval rest{};
        rest.tv_sec = static_cast<time_t>(left.count() / 1000000);
        rest.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rest, sizeof rest);
        shortened = true;
    }
    if (shortened) {
        const int saved = errno;
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &full, sizeof full);
        errno = saved;
    }
    return received;
}

struct ReceivedReply {
    std::uint32_t status = 0;
    std::uint32_t information = 0;
};

bool ReceiveReply(int fd, std::uint8_t* payload, std::uint32_t capacity, ReceivedReply& reply) {
    std::array<std::uint8_t, wire::kReplyHeaderSize> header{};
    std::array<iovec, 2> parts{{{header.data(), header.size()}, {payload, capacity}}};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = capacity > 0 ? 2 : 1;
    const ssize_t received = ReceiveWithinTimeout(fd, message);
    if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            Abandon(fd);
        return Fail(ErrorFromTransfer(errno));
    }
    if (received == 0)
        return Fail(kErrorBrokenPipe);
    // The rest of an oversized message is discarded by the socket, so the connection stays in
    // step; the caller's buffer never sees more than it announced.
    if ((message.msg_flags & MSG_TRUNC) != 0)
        return Fail(kErrorInsufficientBuffer);
    const auto size = static_cast<std::size_t>(received);
    if (size < wire::kReplyHeaderSize)
        return Fail(kErrorInvalidData);
    reply.status = GetU32(header.data());
    reply.information = GetU32(header.data() + 4);
    if (reply.information != size - wire::kReplyHeaderSize)
        return Fail(kErrorInvalidData);
    return true;
}

bool IsSuccessStatus(std::uint32_t status) {
    return (status & 0x80000000u) == 0;
}

bool Transact(int fd, std::uint32_t controlCode, const void* input, std::uint32_t inputLength,
              std::uint8_t* payload, std::uint32_t outputLength, ReceivedReply& reply) {
    std::lock_guard lock(LockFor(fd));
    if (!SendRequest(fd, controlCode, input, inputLength, outputLength))
        return false;
    return ReceiveReply(fd, payload, outputLength, reply);
}

}  // namespace

std::chrono::milliseconds SetDeviceTimeout(std::chrono::milliseconds timeout) {
    const std::int64_t value =
        timeout.count() > 0 ? timeout.count() : kDefaultDeviceTimeout.count();
    return std::chrono::milliseconds(g_timeoutMs.exchange(value));
}

std::chrono::milliseconds DeviceTimeout() {
    return std::chrono::milliseconds(g_timeoutMs.load());
}

std::uint32_t LastErrorFromStatus(std::uint32_t ntStatus) {
    switch (ntStatus) {
        case wire::kStatusSuccess:
            return kErrorSuccess;
        case wire::kStatusInvalidParameter:
            return kErrorInvalidParameter;
        case wire::kStatusNotImplemented:
            return kErrorInvalidFunction;
        case wire::kStatusUnsuccessful:
        default:
            return kErrorGenFailure;
    }
}

DeviceHandle OpenDevice() {
    const std::string path = DevicePath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        SetLastError(path.empty() ? kErrorFileNotFound : kErrorFilenameExcedRange);
        return kInvalidDeviceHandle;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0)
        fd = AwayFromStandardStreams(fd);
    if (fd < 0) {
        SetLastError(kErrorGenFailure);
        return kInvalidDeviceHandle;
    }
    if (!ApplyTimeouts(fd) ||
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        SetLastError(ErrorFromConnect(errno));
        close(fd);
        return kInvalidDeviceHandle;
    }
    return fd;
}

bool DeviceIoControl(DeviceHandle handle, std::uint32_t controlCode, const void* input,
                     std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                     std::uint32_t* bytesReturned) {
    if (bytesReturned != nullptr)
        *bytesReturned = 0;
    if (!IsDeviceHandle(handle))
        return Fail(kErrorInvalidHandle);
    if (inputLength > wire::kMaxWireLength || outputLength > wire::kMaxWireLength ||
        (input == nullptr && inputLength > 0) || (output == nullptr && outputLength > 0)) {
        return Fail(kErrorInvalidParameter);
    }

    std::array<std::uint8_t, kInlineReplyCapacity> inlinePayload;
    std::vector<std::uint8_t> largePayload;
    std::uint8_t* payload = inlinePayload.data();
    if (outputLength > inlinePayload.size()) {
        largePayload.resize(outputLength);
        payload = largePayload.data();
    }

    ReceivedReply reply;
    const int fd = static_cast<int>(handle);
    if (!Transact(fd, controlCode, input, inputLength, payload, outputLength, reply))
        return false;
    if (!IsSuccessStatus(reply.status))
        return Fail(LastErrorFromStatus(reply.status));
    if (reply.information > 0)
        std::memcpy(output, payload, reply.information);
    if (bytesReturned != nullptr)
        *bytesReturned = reply.information;
    return true;
}

bool CloseDevice(DeviceHandle handle) {
    if (!IsDeviceHandle(handle))
        return Fail(kErrorInvalidHandle);
    // Linux releases the descriptor even when close is interrupted, so only EBADF is a failure.
    if (close(static_cast<int>(handle)) != 0 && errno == EBADF)
        return Fail(kErrorInvalidHandle);
    return true;
}

}  // namespace platform
