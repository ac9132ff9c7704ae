#include "platform/neighbour_lookup.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_trace.h"
#include "platform/network_interfaces.h"
#include "platform/udp_socket.h"

namespace platform {
namespace {

// Neighbour states in which the entry's hardware address is known.
constexpr unsigned kCompleteStates =
    NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;
constexpr std::uint16_t kDiscardPort = 9;
// A netlink reply never takes longer than this on a working kernel; it bounds every receive.
constexpr std::chrono::milliseconds kNetlinkReplyWait{200};

// One rtnetlink socket for one request and its replies.
class RouteNetlink {
  public:
    RouteNetlink() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
        if (fd_ >= 0) {
            timeval tv{
                0, static_cast<suseconds_t>(std::chrono::microseconds(kNetlinkReplyWait).count())};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
    }
    ~RouteNetlink() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RouteNetlink(const RouteNetlink&) = delete;
    RouteNetlink& operator=(const RouteNetlink&) = delete;

    bool Ok() const { return fd_ >= 0; }

    bool Send(nlmsghdr* request) {
        request->nlmsg_seq = ++sequence_;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return ::sendto(fd_, request, request->nlmsg_len, 0,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) >= 0;
    }

    // One batch of reply messages; empty on error or time-out.
    std::vector<char> ReceiveBatch() {
        std::vector<char> buffer(32768);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buffer;
    }

    std::uint32_t Sequence() const { return sequence_; }

  private:
    int fd_;
    std::uint32_t sequence_ = 0;
};

struct NeighbourRequest {
    nlmsghdr header;
    ndmsg body;
    char attributes[64];
};

rtattr* FirstNeighbourAttribute(ndmsg* body) {
    return reinterpret_cast<rtattr*>(reinterpret_cast<char*>(body) + NLMSG_ALIGN(sizeof(ndmsg)));
}

void AppendAttribute(nlmsghdr* header, unsigned short type, const void* data, std::size_t length) {
    auto* attr =
        reinterpret_cast<rtattr*>(reinterpret_cast<char*>(header) + NLMSG_ALIGN(header->nlmsg_len));
    attr->rta_type = type;
    attr->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(attr), data, length);
    header->nlmsg_len = NLMSG_ALIGN(header->nlmsg_len) + RTA_ALIGN(attr->rta_len);
}

bool AllZero(const HardwareAddress& mac) {
    return std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; });
}

// The hardware address of one neighbour message when it is a complete entry for `address`.
std::optional<HardwareAddress> CompleteEntryFor(nlmsghdr* message, const Ipv4Address& address) {
    if (message->nlmsg_type != RTM_NEWNEIGH || message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
        return std::nullopt;
    }
    auto* body = static_cast<ndmsg*>(NLMSG_DATA(message));
    if (body->ndm_family != AF_INET || (body->ndm_state & kCompleteStates) == 0) {
        return std::nullopt;
    }
    int remaining = static_cast<int>(NLMSG_PAYLOAD(message, sizeof(ndmsg)));
    bool addressMatches = false;
    std::optional<HardwareAddress> mac;
    for (rtattr* attr = FirstNeighbourAttribute(body); RTA_OK(attr, remaining);
         attr = RTA_NEXT(attr, remaining)) {
        const std::size_t length = RTA_PAYLOAD(attr);
        if (attr->rta_type == NDA_DST && length == address.size()) {
            addressMatches = std::memcmp(RTA_DATA(attr), address.data(), length) == 0;
        } else if (attr->rta_type == NDA_LLADDR && length == 6) {
            HardwareAddress found{};
            std::memcpy(found.data(), RTA_DATA(attr), found.size());
            mac = found;
        }
    }
    if (!addressMatches || !mac || AllZero(*mac)) {
        return std::nullopt;
    }
    return mac;
}

// Asks the kernel to resolve `address` on `link`. False when the request was refused.
bool RequestResolution(const Ipv4Address& address, unsigned linkIndex) {
    RouteNetlink netlink;
    if (!netlink.Ok()) {
        return false;
    }
    NeighbourRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_NEWNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_ACK;
    request.body.ndm_family = AF_INET;
    request.body.ndm_ifindex = static_cast<int>(linkIndex);
    request.body.ndm_state = NUD_NONE;
    request.body.ndm_flags = NTF_USE;
    AppendAttribute(&request.header, NDA_DST, address.data(), address.size());
    if (!netlink.Send(&request.header)) {
        return false;
    }
    std::vector<char> reply = netlink.ReceiveBatch();
    int remaining = static_cast<int>(reply.size());
    for (auto* m = reinterpret_cast<nlmsghdr*>(reply.data()); NLMSG_OK(m, remaining);
         m = NLMSG_NEXT(m, remaining)) {
        if (m->nlmsg_type == NLMSG_ERROR && m->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            const int error = static_cast<nlmsgerr*>(NLMSG_DATA(m))->error;
            if (error != 0) {
                DebugTrace("neighbour lookup: resolve request refused: " +
                           std::string(std::strerror(-error)));
            }
            return error == 0;
        }
    }
    return false;
}

// Without the right to add neighbour entries, any unicast to the address starts ARP.
void PokeNeighbour(const Ipv4Address& address) {
    if (auto socket = SystemUdpSockets().OpenIpv4()) {
        socket->SendTo({}, address, kDiscardPort);
    }
}

}  // namespace

std::optional<HardwareAddress> ReadNeighbourEntry(const Ipv4Address& address) {
    RouteNetlink netlink;
    if (!netlink.Ok()) {
        return std::nullopt;
    }
    NeighbourRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.ndm_family = AF_INET;
    if (!netlink.Send(&request.header)) {
        return std::nullopt;
    }
    std::optional<HardwareAddress> found;
    for (;;) {
        std::vector<char> batch = netlink.ReceiveBatch();
        if (batch.empty()) {
            return found;
        }
        int remaining = static_cast<int>(batch.size());
        for (auto* m = reinterpret_cast<nlmsghdr*>(batch.data()); NLMSG_OK(m, remaining);
             m = NLMSG_NEXT(m, remaining)) {
            if (m->nlmsg_type == NLMSG_DONE || m->nlmsg_type == NLMSG_ERROR) {
                return found;
            }
            if (!found) {
                found = CompleteEntryFor(m, address);
            }
        }
    }
}

std::optional<HardwareAddress> NetlinkNeighbourLookup::HardwareAddressOf(
    const Ipv4Address& address) {
    const auto interfaces = ListIpv4Interfaces();
    if (auto own = FindLocalInterface(interfaces, address)) {
        return own->hardwareAddress;
    }
    if (auto entry = ReadNeighbourEntry(address)) {
        return entry;
    }
    const auto link = FindOnLinkInterface(interfaces, address);
    if (!link) {
        return std::nullopt;
    }
    if (!RequestResolution(address, link->index)) {
        PokeNeighbour(address);
    }
    const auto deadline = std::chrono::steady_clock::now() + kResolveWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kResolvePoll);
        if (auto entry = ReadNeighbourEntry(address)) {
            return entry;
        }
    }
    return std::nullopt;
}

NeighbourLookup& SystemNeighbourLookup() {
    static NetlinkNeighbourLookup lookup;
    return lookup;
}

}  // namespace platform
