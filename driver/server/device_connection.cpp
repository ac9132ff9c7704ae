#include "server/device_connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/debug_trace.h"
#include "wire/orvane_wire.h"

namespace orvane {
namespace {

void Dispatch(OrvaneDevice& device, std::uint32_t majorFunction) {
    IoRequest request;
    request.majorFunction = majorFunction;
    device.DispatchRequest(request);
}

bool SendReply(int fd, const wire::Reply& reply) {
    const std::vector<std::uint8_t> message = wire::EncodeReply(reply.status, reply.output);
    for (;;) {
        if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) >= 0)
            return true;
        if (errno != EINTR)
            return false;  // the client went away; its loss alone
    }
}

// The whole request is read before the dispatch lock is taken, so a slow or broken client
// never holds the EC.
wire::Reply Serve(OrvaneDevice& device, const std::uint8_t* message, std::size_t size,
                  bool truncated) {
    const auto request = truncated
                             ? std::nullopt
                             : wire::DecodeRequest(std::span<const std::uint8_t>(message, size));
    if (!request) {
        platform::DebugTrace("ORVANE: malformed request of " + std::to_string(size) +
                             " bytes refused");
        return wire::Reply{wire::kStatusInvalidParameter, {}};
    }
    IoRequest io = MakeIoRequest(*request);
    if (device.DispatchRequest(io) == wire::kStatusUnsuccessful) {
        char text[80];
        std::snprintf(text, sizeof text, "ORVANE: control code 0x%08X failed: EC did not answer",
                      request->controlCode);
        platform::DebugTrace(text);
    }
    return CompleteIoRequest(io);
}

}  // namespace

void ServeDeviceConnection(OrvaneDevice& device, int fd) {
    Dispatch(device, wire::kMajorCreate);
    // One byte more than the largest valid message, so an oversized one is noticed.
    std::vector<std::uint8_t> buffer(wire::kMaxMessageSize + 1);
    for (;;) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // end of the connection (or an empty message, which ends it too)
        const auto size = static_cast<std::size_t>(n);
        const bool truncated = size > wire::kMaxMessageSize;
        if (!SendReply(fd,
                       Serve(device, buffer.data(), std::min(size, buffer.size()), truncated))) {
            break;
        }
    }
    Dispatch(device, wire::kMajorClose);
}

}  // namespace orvane
