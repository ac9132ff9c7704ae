#include "platform/device_call.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <unordered_map>
#include <vector>

#include "orvane_ioctl.h"
#include "orvane_wire.h"
#include "platform/debug_trace.h"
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

// The handles this process opened and has not closed, with whether their access is lost at
// the moment. Only these are ever reconnected, so a stale number that now belongs to some
// other file is never replaced; the flag makes the trace tell each loss and each return once.
std::mutex g_openMutex;
std::unordered_map<int, bool> g_openHandles;

// Handles on the kernel driver's character device: one ioctl per request, nothing to
// reconnect. A descriptor below kKernelFlagCount is looked up without a lock.
constexpr std::size_t kKernelFlagCount = 4096;
std::array<std::atomic<bool>, kKernelFlagCount> g_kernelHandleFlags{};
std::unordered_map<int, bool> g_kernelHandlesAbove;  // under g_openMutex

void MarkKernelHandle(int fd, bool kernel) {
    if (static_cast<std::size_t>(fd) < kKernelFlagCount) {
        g_kernelHandleFlags[static_cast<std::size_t>(fd)].store(kernel, std::memory_order_release);
        return;
    }
    std::lock_guard lock(g_openMutex);
    if (kernel) {
        g_kernelHandlesAbove[fd] = true;
    } else {
        g_kernelHandlesAbove.erase(fd);
    }
}

bool IsKernelHandle(int fd) {
    if (static_cast<std::size_t>(fd) < kKernelFlagCount)
        return g_kernelHandleFlags[static_cast<std::size_t>(fd)].load(std::memory_order_acquire);
    std::lock_guard lock(g_openMutex);
    return g_kernelHandlesAbove.contains(fd);
}

void TraceAccessLost(int fd, std::uint32_t error) {
    {
        std::lock_guard lock(g_openMutex);
        const auto it = g_openHandles.find(fd);
        if (it == g_openHandles.end() || it->second)
            return;
        it->second = true;
    }
    DebugTrace("EC access lost (error " + std::to_string(error) + ")");
}

void TraceAccessBack(int fd) {
    {
        std::lock_guard lock(g_openMutex);
        const auto it = g_openHandles.find(fd);
        if (it == g_openHandles.end() || !it->second)
            return;
        it->second = false;
    }
    DebugTrace("EC access restored");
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

using orvane::wire::GetU32;
using orvane::wire::PutU32;

// 0 when the request went out, else the errno of the failed send.
int SendRequest(int fd, std::uint32_t controlCode, const void* input, std::uint32_t inputLength,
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
    return sent < 0 ? errno : 0;
}

// A message socket either queues the whole request or nothing: a send that fails on a broken
// connection never reached the driver.
bool ConnectionBroken(int error) {
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ECONNREFUSED;
}

// A connection whose reply is overdue is out of step with the driver: a late reply would be
// taken for the answer to the next request. Shutting it down makes the next call on the handle
// open a fresh connection instead.
void Abandon(int fd) {
    shutdown(fd, SHUT_RDWR);
}

std::chrono::microseconds ToDuration(const timeval& tv) {
    return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

// A signal interrupts a socket wait that has a time-out even under SA_RESTART. Starting the
// wait over in full would let a steady stream of signals (a profiler's timer, say) keep a call
// on a silent driver waiting for ever, so a retry waits only for what is left of the time-out
// counted from `start`. Only an interrupted wait asks the socket for its time-out.
ssize_t ReceiveAfterInterruption(int fd, msghdr& message,
                                 std::chrono::steady_clock::time_point start) {
    timeval full{};
    socklen_t length = sizeof full;
    const bool bounded = getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &full, &length) == 0 &&
                         (full.tv_sec > 0 || full.tv_usec > 0);
    const auto deadline = start + ToDuration(full);
    bool shortened = false;
    ssize_t received;
    for (;;) {
        if (bounded) {
            const auto left = std::chrono::ceil<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                errno = EAGAIN;
                received = -1;
                break;
            }
            timeval rest{};
            rest.tv_sec = static_cast<time_t>(left.count() / 1000000);
            rest.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rest, sizeof rest);
            shortened = true;
        }
        received = recvmsg(fd, &message, 0);
        if (received >= 0 || errno != EINTR)
            break;
    }
    if (shortened) {
        const int saved = errno;
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &full, sizeof full);
        errno = saved;
    }
    return received;
}

// The wait for one reply: the receive alone, unless a signal cuts it short. The clock is read
// in user space (vDSO) where the kernel offers it, so then the uninterrupted path makes no
// system call but the receive.
ssize_t ReceiveWithinTimeout(int fd, msghdr& message) {
    const auto start = std::chrono::steady_clock::now();
    const ssize_t received = recvmsg(fd, &message, 0);
    if (received >= 0 || errno != EINTR)
        return received;
    return ReceiveAfterInterruption(fd, message, start);
}

struct ReceivedReply {
    std::uint32_t status = 0;
    std::uint32_t information = 0;
    bool connectionLost = false;  // the connection ended before any reply arrived
};

bool ReceiveReply(int fd, std::uint8_t* payload, std::uint32_t capacity, ReceivedReply& reply) {
    std::array<std::uint8_t, wire::kReplyHeaderSize> header{};
    std::array<iovec, 2> parts{{{header.data(), header.size()}, {payload, capacity}}};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = capacity > 0 ? 2 : 1;
    const ssize_t received = ReceiveWithinTimeout(fd, message);
    if (received < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            Abandon(fd);
        reply.connectionLost = ConnectionBroken(error);
        return Fail(ErrorFromTransfer(error));
    }
    if (received == 0) {
        reply.connectionLost = true;
        return Fail(kErrorBrokenPipe);
    }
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

// Connects to platform::DevicePath(): the descriptor, or -1 with the last error set.
int ConnectToDevice() {
    const std::string path = DevicePath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        SetLastError(path.empty() ? kErrorFileNotFound : kErrorFilenameExcedRange);
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0)
        fd = AwayFromStandardStreams(fd);
    if (fd < 0) {
        SetLastError(kErrorGenFailure);
        return -1;
    }
    if (!ApplyTimeouts(fd) ||
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        SetLastError(ErrorFromConnect(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Replaces the broken connection behind an open handle by a fresh one to the device, under the
// same descriptor number, so the caller's handle stays what it was.
bool Reconnect(int fd) {
    const int fresh = ConnectToDevice();
    if (fresh < 0)
        return false;
    bool replaced = false;
    {
        std::lock_guard lock(g_openMutex);
        // A handle closed meanwhile stays closed.
        replaced = g_openHandles.contains(fd) && dup3(fresh, fd, O_CLOEXEC) == fd;
    }
    close(fresh);
    return replaced;
}

std::uint32_t ErrorFromOpen(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return kErrorFileNotFound;
        case EACCES:
        case EPERM:
            return kErrorAccessDenied;
        default:
            return kErrorGenFailure;
    }
}

// Opens the kernel driver's device: a descriptor, or -1. Only a character device is taken,
// so a stray file of that name is never sent an ioctl. When the caller insists on the kernel
// driver, a failure sets the last error; otherwise it is quiet (the socket is tried next).
int OpenKernelDevice(bool insist) {
    const std::string path = KernelDevicePath();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        if (insist)
            SetLastError(kErrorFileNotFound);
        return -1;
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        fd = AwayFromStandardStreams(fd);
    if (fd < 0) {
        if (insist)
            SetLastError(ErrorFromOpen(errno));
        return -1;
    }
    return fd;
}

std::uint32_t ErrorFromIoctl(int error) {
    switch (error) {
        case EBADF:
            return kErrorInvalidHandle;
        case ENOTTY:
        case EINVAL:
            return kErrorInvalidFunction;
        case EFAULT:
            return kErrorInvalidUserBuffer;
        case ENODEV:
        case ENXIO:
            return kErrorFileNotFound;
        default:
            return kErrorGenFailure;
    }
}

// One request as one ioctl. The kernel copies the input in before it writes the output and
// writes nothing on failure, so the caller's buffers serve directly.
bool KernelControl(int fd, std::uint32_t controlCode, const void* input, std::uint32_t inputLength,
                   void* output, std::uint32_t outputLength, std::uint32_t* bytesReturned) {
    // Only codes of the device's type, buffered, any access, reach it; the driver answers
    // STATUS_INVALID_PARAMETER to every other code, so that is what they get here.
    const std::uint32_t function = (controlCode >> 2) & 0xFFFu;
    if ((controlCode & 0xFFFFC003u) != (wire::kDeviceType << 16) ||
        function < ORVANE_IOC_FUNCTION_BASE || function > ORVANE_IOC_FUNCTION_BASE + 0xFFu) {
        return Fail(kErrorInvalidParameter);
    }
    orvane_ioc_call call{};
    call.output_length = outputLength;
    call.input_length = inputLength;
    call.input = reinterpret_cast<std::uintptr_t>(input);
    call.output = reinterpret_cast<std::uintptr_t>(output);
    int rc;
    do {
        rc = ioctl(fd, ORVANE_IOC_FOR_CONTROL_CODE(controlCode), &call);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return Fail(ErrorFromIoctl(errno));
    if (!IsSuccessStatus(call.status))
        return Fail(LastErrorFromStatus(call.status));
    if (call.information > outputLength)
        return Fail(kErrorInsufficientBuffer);
    if (bytesReturned != nullptr)
        *bytesReturned = call.information;
    return true;
}

bool Transact(int fd, std::uint32_t controlCode, const void* input, std::uint32_t inputLength,
              std::uint8_t* payload, std::uint32_t outputLength, ResendPolicy resend,
              ReceivedReply& reply) {
    std::lock_guard lock(LockFor(fd));
    int sendError = SendRequest(fd, controlCode, input, inputLength, outputLength);
    if (ConnectionBroken(sendError)) {
        // The driver went away since the last call (restarted, or the connection was given up
        // after a time-out). Nothing was sent, so the request goes out once on a new
        // connection, whatever it does.
        TraceAccessLost(fd, kErrorBrokenPipe);
        if (!Reconnect(fd))
            return Fail(kErrorBrokenPipe);
        sendError = SendRequest(fd, controlCode, input, inputLength, outputLength);
    }
    if (sendError != 0)
        return Fail(ErrorFromTransfer(sendError));
    if (ReceiveReply(fd, payload, outputLength, reply))
        return true;
    const std::uint32_t error = GetLastError();
    if (reply.connectionLost && resend == ResendPolicy::OnceIfOnlyReading) {
        // The driver ended while the request was with it. A read may run again; a write is
        // never repeated, since the first one may have reached the EC.
        TraceAccessLost(fd, error);
        reply = ReceivedReply{};
        if (Reconnect(fd) && SendRequest(fd, controlCode, input, inputLength, outputLength) == 0 &&
            ReceiveReply(fd, payload, outputLength, reply)) {
            return true;
        }
        return Fail(error);
    }
    SetLastError(error);
    return false;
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

DeviceTransport ChosenTransport() {
    const std::string choice = EnvOr("ORVANE_TRANSPORT", "auto");
    if (choice == "kernel")
        return DeviceTransport::Kernel;
    if (choice == "socket")
        return DeviceTransport::Socket;
    return DeviceTransport::Auto;
}

DeviceHandle OpenDevice() {
    const DeviceTransport transport = ChosenTransport();
    if (transport != DeviceTransport::Socket) {
        const int fd = OpenKernelDevice(transport == DeviceTransport::Kernel);
        if (fd >= 0) {
            MarkKernelHandle(fd, true);
            std::lock_guard lock(g_openMutex);
            g_openHandles.erase(fd);  // never reconnected: nothing of a socket stays on it
            return fd;
        }
        if (transport == DeviceTransport::Kernel)
            return kInvalidDeviceHandle;
    }
    const int fd = ConnectToDevice();
    if (fd < 0)
        return kInvalidDeviceHandle;
    // The number may have been a kernel handle that its owner closed without CloseDevice.
    MarkKernelHandle(fd, false);
    std::lock_guard lock(g_openMutex);
    g_openHandles[fd] = false;
    return fd;
}

bool DeviceAnswers() {
    const DeviceTransport transport = ChosenTransport();
    if (transport != DeviceTransport::Socket) {
        const int kernel = OpenKernelDevice(false);
        if (kernel >= 0) {
            close(kernel);
            return true;
        }
        if (transport == DeviceTransport::Kernel)
            return false;
    }
    const int fd = ConnectToDevice();
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool DeviceIoControl(DeviceHandle handle, std::uint32_t controlCode, const void* input,
                     std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                     std::uint32_t* bytesReturned, ResendPolicy resend) {
    if (bytesReturned != nullptr)
        *bytesReturned = 0;
    if (!IsDeviceHandle(handle))
        return Fail(kErrorInvalidHandle);
    if (inputLength > wire::kMaxWireLength || outputLength > wire::kMaxWireLength ||
        (input == nullptr && inputLength > 0) || (output == nullptr && outputLength > 0)) {
        return Fail(kErrorInvalidParameter);
    }
    if (IsKernelHandle(static_cast<int>(handle))) {
        return KernelControl(static_cast<int>(handle), controlCode, input, inputLength, output,
                             outputLength, bytesReturned);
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
    if (!Transact(fd, controlCode, input, inputLength, payload, outputLength, resend, reply)) {
        const std::uint32_t error = GetLastError();
        if (error == kErrorBrokenPipe || error == kErrorSemTimeout)
            TraceAccessLost(fd, error);
        SetLastError(error);
        return false;
    }
    TraceAccessBack(fd);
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
    {
        std::lock_guard lock(g_openMutex);
        g_openHandles.erase(static_cast<int>(handle));
    }
    MarkKernelHandle(static_cast<int>(handle), false);
    // Linux releases the descriptor even when close is interrupted, so only EBADF is a failure.
    if (close(static_cast<int>(handle)) != 0 && errno == EBADF)
        return Fail(kErrorInvalidHandle);
    return true;
}

}  // namespace platform
