/*
 * Puts the UDP interface on kernel sockets: the factory opens a descriptor and hands it to a
 * KernelUdpSocket, which owns it until destruction. Set-up order matters, because address reuse
 * has to be set before the bind it should affect, and the kernel refuses a broadcast until
 * SO_BROADCAST is on. Receiving is a bounded wait followed by a read that does not block. A
 * broadcast first follows the routing table; if that has no route, the same bytes go out link by
 * link.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/debug_trace.h"
#include "platform/network_interfaces.h"

namespace platform {
namespace {

// Only the port needs htons(). The address bytes are already in network order and are copied as
// they stand, so {192, 168, 1, 5} keeps that order in memory.
sockaddr_in SocketAddress(const Ipv4Address& address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr.s_addr, address.data(), address.size());
    return sa;
}

// Reads errno, so it has to run straight after the failed call, before another call can overwrite
// it.
void TraceErrno(const char* step) {
    DebugTrace(std::string("udp socket: ") + step + " failed: " + std::strerror(errno));
}

class KernelUdpSocket final : public UdpSocket {
  public:
    explicit KernelUdpSocket(int fd) : fd_(fd) {}
    ~KernelUdpSocket() override { ::close(fd_); }
    KernelUdpSocket(const KernelUdpSocket&) = delete;
    KernelUdpSocket& operator=(const KernelUdpSocket&) = delete;

    bool SetReuseAddress() override { return SetFlag(SO_REUSEADDR, "SO_REUSEADDR"); }
    bool SetBroadcast() override { return SetFlag(SO_BROADCAST, "SO_BROADCAST"); }

    bool BindAnyAddress(std::uint16_t port) override {
        const sockaddr_in sa = SocketAddress({0, 0, 0, 0}, port);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            TraceErrno("bind");
            return false;
        }
        return true;
    }

    WaitOutcome WaitReadable(std::chrono::milliseconds timeout) override {
        pollfd p{fd_, POLLIN, 0};
        // A time-out of zero only looks and returns at once; a negative one makes poll() wait
        // without limit.
        const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (n < 0) {
            // A signal handler can cut the wait short, so TimedOut does not prove that the whole
            // time has passed.
            return errno == EINTR ? WaitOutcome::TimedOut : WaitOutcome::Failed;
        }
        // poll() also returns a positive count for an error pending on the socket. Readable
        // therefore promises no datagram; Receive() may still come back with ok false.
        return n == 0 ? WaitOutcome::TimedOut : WaitOutcome::Readable;
    }

    ReceivedDatagram Receive(std::span<std::uint8_t> buffer) override {
        sockaddr_in from{};
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // MSG_DONTWAIT keeps this from blocking when the wait reported data that is no longer
        // there.
        const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
        ReceivedDatagram out;
        if (n < 0) {
            return out;
        }
        // An empty datagram is a success too: ok is true and length is 0.
        out.ok = true;
        out.length = static_cast<std::size_t>(n);
        // The kernel drops what does not fit: 1500 bytes into a buffer of 1024 give length 1024
        // and truncated true.
        out.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
        std::memcpy(out.sender.data(), &from.sin_addr.s_addr, out.sender.size());
        return out;
    }

    bool SendToLimitedBroadcast(std::span<const std::uint8_t> bytes, std::uint16_t port) override {
        const sockaddr_in to = SocketAddress(kLimitedBroadcast, port);
        if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) >= 0) {
            return true;
        }
        if (errno != ENETUNREACH) {
            TraceErrno("broadcast send");
            return false;
        }
        return SendOnEveryInterface(bytes, to);
    }

    bool SendTo(std::span<const std::uint8_t> bytes, const Ipv4Address& address,
                std::uint16_t port) override {
        const sockaddr_in to = SocketAddress(address, port);
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                        sizeof to) >= 0;
    }

  private:
    bool SetFlag(int option, const char* name) {
        const int one = 1;
        if (::setsockopt(fd_, SOL_SOCKET, option, &one, sizeof one) != 0) {
            TraceErrno(name);
            return false;
        }
        return true;
    }

    // Without a default route the kernel has no route for 255.255.255.255; naming the outgoing
    // interface and source address with IP_PKTINFO lets the datagram leave on that link.
    bool SendOnEveryInterface(std::span<const std::uint8_t> bytes, const sockaddr_in& to) {
        bool anySent = false;
        for (const Ipv4Interface& link : ListIpv4Interfaces()) {
            // Index 0 names no interface; the kernel would choose the route itself, which has just
            // failed.
            if (!link.up || !link.broadcastCapable || link.loopback || link.index == 0) {
                continue;
            }
            // SendVia() stands left of the || so that it runs for each remaining link even after
            // one has succeeded.
            anySent = SendVia(bytes, to, link) || anySent;
        }
        return anySent;
    }

    bool SendVia(std::span<const std::uint8_t> bytes, const sockaddr_in& to,
                 const Ipv4Interface& link) {
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        // sendmsg() only reads the data and the address, but its structures take non-const
        // pointers.
        iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
        msghdr msg{};
        msg.msg_name = const_cast<sockaddr_in*>(&to);
        msg.msg_namelen = sizeof to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = IPPROTO_IP;
        cm->cmsg_type = IP_PKTINFO;
        // CMSG_LEN is the header plus data without the final padding; CMSG_SPACE, which sizes the
        // buffer, includes it.
        cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(link.index);
        // For an outgoing datagram ipi_spec_dst is the local source address, not the destination.
        std::memcpy(&info.ipi_spec_dst.s_addr, link.address.data(), link.address.size());
        std::memcpy(CMSG_DATA(cm), &info, sizeof info);
        if (::sendmsg(fd_, &msg, 0) < 0) {
            TraceErrno(("broadcast send on " + link.name).c_str());
            return false;
        }
        return true;
    }

    int fd_;
};

class KernelUdpSocketFactory final : public UdpSocketFactory {
  public:
    std::unique_ptr<UdpSocket> OpenIpv4() override {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            TraceErrno("socket");
            return nullptr;
        }
        return std::make_unique<KernelUdpSocket>(fd);
    }
};

}  // namespace

UdpSocketFactory& SystemUdpSockets() {
    static KernelUdpSocketFactory factory;
    return factory;
}

}  // namespace platform
