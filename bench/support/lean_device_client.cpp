/*
 * Speaks the device protocol directly over one socket that stays open as long as the object lives.
 * Each read sends one message and then blocks for its reply, so calls must not overlap: two
 * threads could take each other's replies. A failed connection leaves fd_ at -1, and the reads
 * then fail at send.
 */
#include "lean_device_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "orvane_wire.h"

namespace benchsupport {
namespace {

namespace wire = orvane::wire;

constexpr std::size_t kRecordSize = 3;
constexpr std::size_t kRequestSize = wire::kRequestHeaderSize + kRecordSize;
constexpr std::size_t kReplySize = wire::kReplyHeaderSize + kRecordSize;

using orvane::wire::GetU32;
using orvane::wire::PutU32;

}  // namespace

LeanDeviceClient::LeanDeviceClient(const std::string& devicePath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (devicePath.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, devicePath.c_str(), devicePath.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 &&
        connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

LeanDeviceClient::~LeanDeviceClient() {
    if (fd_ >= 0)
        close(fd_);
}

std::optional<std::uint8_t> LeanDeviceClient::ReadEcByte(std::uint16_t address) {
    std::uint8_t request[kRequestSize];
    PutU32(request, wire::kMajorDeviceControl);
    PutU32(request + 4, wire::kIoctlEcReadByte);
    // Both lengths are 3: the record goes out and comes back with its data byte filled in.
    PutU32(request + 8, kRecordSize);
    PutU32(request + 12, kRecordSize);
    // High byte first: address 0x0412 is sent as 0x04, 0x12.
    request[16] = static_cast<std::uint8_t>(address >> 8);
    request[17] = static_cast<std::uint8_t>(address & 0xFF);
    request[18] = 0;
    // One byte to spare: recv cuts a longer message down to the buffer, so without it a reply that
    // is too long would pass for one of the right size.
    std::uint8_t reply[kReplySize + 1];
    if (send(fd_, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(kRequestSize) ||
        recv(fd_, reply, sizeof reply, 0) != static_cast<ssize_t>(kReplySize) ||
        GetU32(reply) != wire::kStatusSuccess || GetU32(reply + 4) != kRecordSize) {
        return std::nullopt;
    }
    return reply[wire::kReplyHeaderSize + 2];
}

// Values are stored as the pairs are checked, so a false return may leave the first ones
// overwritten: if the third read failed, values[0] and values[1] are already set.
bool LeanDeviceClient::ReadEcBytes(std::span<const std::uint16_t> addresses,
                                   std::span<std::uint8_t> values) {
    const std::size_t count = addresses.size();
    if (count == 0 || count > wire::kReadListMax || values.size() < count)
        return false;
    // Two address bytes out and two result bytes back per entry, so 3 addresses give a length of 6
    // both ways.
    const auto length = static_cast<std::uint32_t>(2 * count);
    // resize keeps the capacity, so repeated reads of the same length reuse the memory.
    request_.resize(wire::kRequestHeaderSize + length);
    PutU32(request_.data(), wire::kMajorDeviceControl);
    PutU32(request_.data() + 4, wire::kIoctlEcReadBytes);
    PutU32(request_.data() + 8, length);
    PutU32(request_.data() + 12, length);
    for (std::size_t i = 0; i < count; ++i) {
        request_[wire::kRequestHeaderSize + 2 * i] = static_cast<std::uint8_t>(addresses[i] >> 8);
        request_[wire::kRequestHeaderSize + 2 * i + 1] =
            static_cast<std::uint8_t>(addresses[i] & 0xFF);
    }
    reply_.resize(wire::kReplyHeaderSize + length + 1);
    if (send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request_.size()))
        return false;
    const ssize_t got = recv(fd_, reply_.data(), reply_.size(), 0);
    if (got != static_cast<ssize_t>(wire::kReplyHeaderSize + length) ||
        GetU32(reply_.data()) != wire::kStatusSuccess || GetU32(reply_.data() + 4) != length)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* pair = reply_.data() + wire::kReplyHeaderSize + 2 * i;
        if (pair[0] != wire::kReadOk)
            return false;
        values[i] = pair[1];
    }
    return true;
}

}  // namespace benchsupport
