/*
 * Talks to the device socket as a client would, one request and one reply at a time. The byte
 * helpers build an address record and go through DeviceControl and Call, which encodes the
 * request, sends it, waits for one message and decodes it. A transport failure gives nullopt,
 * while a refusal by the server arrives as a reply with its status. Connect has to succeed first;
 * without a socket, sends and receives fail at once.
 */
#include "device_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "server/unix_socket.h"

namespace orvane::testing {

DeviceClient::~DeviceClient() {
    Close();
}

bool DeviceClient::Connect(const std::string& devicePath, int timeoutMs) {
    // Reconnecting drops the earlier socket, so its descriptor does not leak.
    Close();
    fd_ = ConnectUnix(devicePath, SOCK_SEQPACKET);
    if (fd_ >= 0)
        SetSocketTimeouts(fd_, timeoutMs);
    return fd_ >= 0;
}

void DeviceClient::Close() {
    if (fd_ >= 0)
        close(fd_);
    // -1 marks the client as closed, so a second Close does nothing.
    fd_ = -1;
}

bool DeviceClient::SendRaw(std::span<const std::uint8_t> message) {
    if (fd_ < 0)
        return false;
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE would end the
        // test process.
        n = send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(message.size());
}

std::optional<std::vector<std::uint8_t>> DeviceClient::ReceiveRaw() {
    if (fd_ < 0)
        return std::nullopt;
    // The spare byte lets a message over the limit show as too long instead of being cut to a
    // valid size.
    std::vector<std::uint8_t> buffer(wire::kReplyHeaderSize + wire::kMaxWireLength + 1);
    ssize_t n;
    do {
        n = recv(fd_, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    // 0 means the peer closed; a timeout comes back as a negative result.
    if (n <= 0)
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

std::optional<wire::Reply> DeviceClient::Call(std::uint32_t majorFunction, std::uint32_t code,
                                              std::uint32_t outputLength,
                                              std::span<const std::uint8_t> input) {
    if (!SendRaw(wire::EncodeRequest(majorFunction, code, outputLength, input))) {
        return std::nullopt;
    }
    const auto message = ReceiveRaw();
    if (!message)
        return std::nullopt;
    return wire::DecodeReply(*message);
}

std::optional<wire::Reply> DeviceClient::DeviceControl(std::uint32_t code,
                                                       std::uint32_t outputLength,
                                                       std::span<const std::uint8_t> input) {
    return Call(wire::kMajorDeviceControl, code, outputLength, input);
}

std::optional<std::uint8_t> DeviceClient::ReadEcByte(std::uint16_t address) {
    const std::uint8_t record[3] = {static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), 0};
    const auto reply = DeviceControl(wire::kIoctlEcReadByte, 3, record);
    // The reply repeats the three-byte record, with the value read in its last byte.
    if (!reply || reply->status != wire::kStatusSuccess || reply->output.size() != 3) {
        return std::nullopt;
    }
    return reply->output[2];
}

bool DeviceClient::WriteEcByte(std::uint16_t address, std::uint8_t value) {
    const std::uint8_t record[3] = {static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), value};
    const auto reply = DeviceControl(wire::kIoctlEcWriteByte, 0, record);
    return reply && reply->status == wire::kStatusSuccess;
}

}  // namespace orvane::testing
