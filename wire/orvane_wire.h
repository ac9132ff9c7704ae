// Wire format of the ORVANE device socket (a Unix-domain SOCK_SEQPACKET socket).
//
// The driver daemon, libquenta.so and outside tools speak it. One request per message, one
// reply per request, all integers little-endian:
//
//   request:  u32 major function   0 create, 2 close, 14 device control (others: not implemented)
//             u32 control code     (device control only; 0 otherwise)
//             u32 output length    size of the caller's output buffer
//             u32 input length     number of input bytes that follow
//             input bytes
//   reply:    u32 status           NTSTATUS
//             u32 information      byte count that follows
//             output bytes         exactly `information` bytes
//
// Connecting to the socket runs a create request and disconnecting a close request through the
// same dispatch routine; neither produces a message. A message that is shorter than the header,
// whose input length disagrees with its size, or whose lengths exceed kMaxWireLength gets
// STATUS_INVALID_PARAMETER and touches no port. A reply never carries more output bytes than the
// request's output length.
//
// The list read (IOCTL_EC_READ_BYTES, beside the six codes; older drivers answer it with
// STATUS_INVALID_PARAMETER as any code they do not serve):
//   input:    n addresses, 2 bytes each (address bits 15..8, then 7..0), 1 <= n <= kReadListMax
//   output:   2 bytes per address: read status (kReadOk, kReadFailed, kReadNotRun), then the
//             byte read (0 unless kReadOk); output length at least 2n
//   status:   STATUS_SUCCESS whenever the list was well formed, whatever its reads said;
//             STATUS_INVALID_PARAMETER (touching no port) for an empty, odd, too long list or a
//             short output buffer
// Every read is its own EC transaction, run in the list's order under the driver's one lock,
// taken and released per read, so other clients' requests interleave between them. The list
// stops at the first read that fails: that read says kReadFailed, every later one kReadNotRun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane::wire {

// Major functions, numbered as the I/O manager numbers them.
inline constexpr std::uint32_t kMajorCreate = 0;
inline constexpr std::uint32_t kMajorClose = 2;
inline constexpr std::uint32_t kMajorDeviceControl = 14;

// Device type 0x8824, METHOD_BUFFERED, FILE_ANY_ACCESS, functions 0x801..0x806.
inline constexpr std::uint32_t kDeviceType = 0x8824;
constexpr std::uint32_t ControlCode(std::uint32_t function) {
    return (kDeviceType << 16) | (0u << 14) | (function << 2) | 0u;
}
// The six control codes under the names callers of the device know them by.
inline constexpr std::uint32_t IOCTL_EC_READ_BYTE = ControlCode(0x801);
inline constexpr std::uint32_t IOCTL_EC_WRITE_BYTE = ControlCode(0x802);
inline constexpr std::uint32_t IOCTL_EC_GET_VERSION = ControlCode(0x803);
inline constexpr std::uint32_t IOCTL_EC_SYS_POWER_INFO = ControlCode(0x804);
inline constexpr std::uint32_t IOCTL_EC_FUN_DEV_INFO = ControlCode(0x805);
inline constexpr std::uint32_t IOCTL_EC_HW_MONITOR_INFO = ControlCode(0x806);
inline constexpr std::uint32_t IOCTL_EC_READ_BYTES = ControlCode(0x807);
inline constexpr std::uint32_t kIoctlEcReadByte = IOCTL_EC_READ_BYTE;
inline constexpr std::uint32_t kIoctlEcWriteByte = IOCTL_EC_WRITE_BYTE;
inline constexpr std::uint32_t kIoctlEcGetVersion = IOCTL_EC_GET_VERSION;
inline constexpr std::uint32_t kIoctlEcSysPowerInfo = IOCTL_EC_SYS_POWER_INFO;
inline constexpr std::uint32_t kIoctlEcFunDevInfo = IOCTL_EC_FUN_DEV_INFO;
inline constexpr std::uint32_t kIoctlEcHwMonitorInfo = IOCTL_EC_HW_MONITOR_INFO;
inline constexpr std::uint32_t kIoctlEcReadBytes = IOCTL_EC_READ_BYTES;
static_assert(kIoctlEcReadBytes == 0x8824201Cu);

// The list read's limits and per-read statuses.
inline constexpr std::uint32_t kReadListMax = 256;
inline constexpr std::uint8_t kReadOk = 0x00;
inline constexpr std::uint8_t kReadFailed = 0x01;
inline constexpr std::uint8_t kReadNotRun = 0x02;
static_assert(kIoctlEcReadByte == 0x88242004u);
static_assert(kIoctlEcHwMonitorInfo == 0x88242018u);

// Kernel statuses carried in replies.
inline constexpr std::uint32_t kStatusSuccess = 0x00000000u;
inline constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001u;
inline constexpr std::uint32_t kStatusNotImplemented = 0xC0000002u;
inline constexpr std::uint32_t kStatusInvalidParameter = 0xC000000Du;

inline constexpr std::size_t kRequestHeaderSize = 16;
inline constexpr std::size_t kReplyHeaderSize = 8;
// Largest output length, input length and information value accepted on the wire.
inline constexpr std::uint32_t kMaxWireLength = 64 * 1024;
// Largest message either side ever needs to receive.
inline constexpr std::size_t kMaxMessageSize = kRequestHeaderSize + kMaxWireLength;

struct Request {
    std::uint32_t majorFunction = 0;
    std::uint32_t controlCode = 0;
    std::uint32_t outputLength = 0;
    std::vector<std::uint8_t> input;
};

struct Reply {
    std::uint32_t status = kStatusSuccess;
    std::vector<std::uint8_t> output;  // its size is the information field
};

// Little-endian fields in place, for the paths that encode into a buffer they already hold.
inline void PutU32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t GetU32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 24));
}

inline std::uint32_t GetU32(std::span<const std::uint8_t> in, std::size_t offset) {
    return static_cast<std::uint32_t>(in[offset]) |
           (static_cast<std::uint32_t>(in[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(in[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(in[offset + 3]) << 24);
}

inline std::vector<std::uint8_t> EncodeRequest(std::uint32_t majorFunction,
                                               std::uint32_t controlCode,
                                               std::uint32_t outputLength,
                                               std::span<const std::uint8_t> input) {
    std::vector<std::uint8_t> out;
    out.reserve(kRequestHeaderSize + input.size());
    PutU32(out, majorFunction);
    PutU32(out, controlCode);
    PutU32(out, outputLength);
    PutU32(out, static_cast<std::uint32_t>(input.size()));
    out.insert(out.end(), input.begin(), input.end());
    return out;
}

// Returns nothing for a malformed message (the daemon answers STATUS_INVALID_PARAMETER).
inline std::optional<Request> DecodeRequest(std::span<const std::uint8_t> message) {
    if (message.size() < kRequestHeaderSize)
        return std::nullopt;
    Request r;
    r.majorFunction = GetU32(message, 0);
    r.controlCode = GetU32(message, 4);
    r.outputLength = GetU32(message, 8);
    const std::uint32_t inputLength = GetU32(message, 12);
    if (r.outputLength > kMaxWireLength || inputLength > kMaxWireLength)
        return std::nullopt;
    if (message.size() - kRequestHeaderSize != inputLength)
        return std::nullopt;
    r.input.assign(message.begin() + kRequestHeaderSize, message.end());
    return r;
}

inline std::vector<std::uint8_t> EncodeReply(std::uint32_t status,
                                             std::span<const std::uint8_t> output) {
    std::vector<std::uint8_t> out;
    out.reserve(kReplyHeaderSize + output.size());
    PutU32(out, status);
    PutU32(out, static_cast<std::uint32_t>(output.size()));
    out.insert(out.end(), output.begin(), output.end());
    return out;
}

// Returns nothing when the message is not a well-formed reply.
inline std::optional<Reply> DecodeReply(std::span<const std::uint8_t> message) {
    if (message.size() < kReplyHeaderSize)
        return std::nullopt;
    Reply r;
    r.status = GetU32(message, 0);
    const std::uint32_t information = GetU32(message, 4);
    if (information > kMaxWireLength)
        return std::nullopt;
    if (message.size() - kReplyHeaderSize != information)
        return std::nullopt;
    r.output.assign(message.begin() + kReplyHeaderSize, message.end());
    return r;
}

}  // namespace orvane::wire
