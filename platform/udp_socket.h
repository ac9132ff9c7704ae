// An IPv4 UDP socket for broadcasting on the local network. Each set-up step is its own call
// so that the caller decides their order; every call says only whether it worked (the errno is
// kept for the debug trace). The socket closes when the object is destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/net_addresses.h"

namespace platform {

enum class WaitOutcome { Readable, TimedOut, Failed };

struct ReceivedDatagram {
    bool ok = false;         // false: the receive call failed
    std::size_t length = 0;  // bytes stored in the buffer
    bool truncated = false;  // the datagram was longer than the buffer
    Ipv4Address sender{};
};

class UdpSocket {
  public:
    virtual ~UdpSocket() = default;
    virtual bool SetReuseAddress() = 0;
    // Binds to `port` on all local addresses.
    virtual bool BindAnyAddress(std::uint16_t port) = 0;
    virtual bool SetBroadcast() = 0;
    virtual WaitOutcome WaitReadable(std::chrono::milliseconds timeout) = 0;
    virtual ReceivedDatagram Receive(std::span<std::uint8_t> buffer) = 0;
    // Sends to 255.255.255.255:`port`. When the machine has no route for the limited broadcast
    // (no default route: the kernel answers ENETUNREACH), the datagram goes out of every up,
    // broadcast-capable, non-loopback IPv4 interface instead. True when at least one copy left.
    virtual bool SendToLimitedBroadcast(std::span<const std::uint8_t> bytes,
                                        std::uint16_t port) = 0;
    // Sends to one address; used to make the kernel resolve a neighbour's hardware address.
    virtual bool SendTo(std::span<const std::uint8_t> bytes, const Ipv4Address& address,
                        std::uint16_t port) = 0;
};

class UdpSocketFactory {
  public:
    virtual ~UdpSocketFactory() = default;
    // A new IPv4 datagram socket, or nullptr when none can be created.
    virtual std::unique_ptr<UdpSocket> OpenIpv4() = 0;
};

// The kernel's sockets.
UdpSocketFactory& SystemUdpSockets();

}  // namespace platform
