// The device call: opening the driver's device socket, one control request on it at a time,
// and closing it; what every export of the EC library is made of.
//
// A device handle is the file descriptor of the kernel driver's character device (ioctls,
// orvane_ioctl.h), or of one connection to the device socket (a Unix-domain
// SOCK_SEQPACKET socket, platform::DevicePath()). Connecting runs the driver's create request;
// one control call sends one request message and receives one reply message. Every wait is
// bounded by the device time-out, so a driver that hangs or goes away fails the call with a
// last-error value instead of blocking the caller.
//
// A handle survives its driver: when the connection behind it broke (the driver was restarted,
// or the handle's last call ran out of time), the next call connects again under the same
// handle value and sends its request there. A request that was already with the driver when
// the connection ended is sent once more only when the caller says it merely reads; a write
// fails with its transport error, since it may have reached the EC. The debug trace says
// "EC access lost" and "EC access restored" once per loss and return.
//
// Last-error values set here (named in platform/win32_errors.h):
//   2    the device socket is missing or nobody listens on it
//   5    the device socket refuses this user (not in the device's group)
//   6    the handle is not an open device handle
//   87   the driver answered STATUS_INVALID_PARAMETER (or a length is out of range)
//   31   the driver answered STATUS_UNSUCCESSFUL (EC time-out)
//   1    the driver answered STATUS_NOT_IMPLEMENTED
//   121  no reply within the device time-out (the next call uses a new connection)
//   122  the reply carries more bytes than the caller's output buffer holds
//   109  the driver closed the connection and no new one could be made, or it closed it
//        while a request that may not be repeated was with it
//   13   the reply is not a well-formed reply message
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// An open device handle is a descriptor >= 3: 0 is never issued (it is the library's "not
// open"), -1 is the invalid handle value, and the standard streams are never taken for a
// device, so a stray handle can never send a request to a terminal.
using DeviceHandle = std::intptr_t;
inline constexpr DeviceHandle kInvalidDeviceHandle = -1;

// How long one request may take from sending to the complete reply (and how long a connect or
// a send may wait for room). It only notices a driver that hangs: the slowest legitimate
// request, the 73-byte block on the timed-wait build (73 transactions of up to five 20 ms
// waits, 7.3 s), fits in it several times over, also when it queues behind other programs'
// blocks. A request given up costs that one call: the next one connects afresh.
inline constexpr std::chrono::milliseconds kDefaultDeviceTimeout{30000};

// Replaces the device time-out for handles opened afterwards (tests shorten it); a zero or
// negative value restores the default. Returns the previous value.
std::chrono::milliseconds SetDeviceTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds DeviceTimeout();

// Which driver a new handle talks to. The kernel driver's character device
// (platform::KernelDevicePath(), /dev/ORVANE) is one ioctl per request; the daemon's socket
// (platform::DevicePath()) two context switches through the daemon. Both carry the same bytes
// and give the same statuses and last-error values.
//   Auto    the character device when it is one and this process may open it, else the socket
//   Kernel  the character device only (ORVANE_TRANSPORT=kernel)
//   Socket  the socket only (ORVANE_TRANSPORT=socket)
enum class DeviceTransport { Auto, Kernel, Socket };
DeviceTransport ChosenTransport();

// Opens a handle on the driver ChosenTransport() picks. Returns the handle, or
// kInvalidDeviceHandle with the last error set (that of the socket, unless only the kernel
// driver was allowed).
DeviceHandle OpenDevice();

// True when the driver ChosenTransport() allows can be opened now (the kernel driver's
// character device, or a connection to the socket); nothing is kept open. A quiet probe for a
// program that waits for its driver to come up.
bool DeviceAnswers();

// Whether a request that was with the driver when its connection ended may be sent again on a
// new connection: only for requests that merely read.
enum class ResendPolicy { Never, OnceIfOnlyReading };

// One synchronous device control request. On success the reply's bytes are copied into
// `output` (never more than `outputLength`), their number stored in `*bytesReturned` when it is
// not null, and true returned. On failure nothing is written to `output`, `*bytesReturned` is
// set to 0 and the last error tells why.
bool DeviceIoControl(DeviceHandle handle, std::uint32_t controlCode, const void* input,
                     std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                     std::uint32_t* bytesReturned, ResendPolicy resend = ResendPolicy::Never);

// Closes the handle (the driver runs its close request). False with ERROR_INVALID_HANDLE for a
// value that is not an open handle.
bool CloseDevice(DeviceHandle handle);

// Maps a driver's completion status to the last-error value a caller sees.
std::uint32_t LastErrorFromStatus(std::uint32_t ntStatus);

}  // namespace platform
