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

// Largest reply to one request: one neighbour entry, or an error that quotes the request.
constexpr std::size_t kReplyBufferSize = 4096;

int OpenRouteNetlink() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd >= 0) {
        timeval tv{0,
                   static_cast<suseconds_t>(std::chrono::microseconds(kNetlinkReplyWait).count())};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    return fd;
}

bool SendToKernel(int fd, const nlmsghdr* request) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, request, request->nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                    sizeof kernel) >= 0;
}

// The first message of the reply to request `sequence`, skipping late replies to earlier
// requests whose wait ran out. Null on error or time-out.
nlmsghdr* ReceiveReply(int fd, std::uint32_t sequence, char* buffer, int& length) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, kReplyBufferSize, 0);
        if (n <= 0) {
            return nullptr;
        }
        length = static_cast<int>(n);
        auto* m = reinterpret_cast<nlmsghdr*>(buffer);
        if (NLMSG_OK(m, length) && m->nlmsg_seq == sequence) {
            return m;
        }
    }
}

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

// Without the right to add neighbour entries, any unicast to the address starts ARP.
void PokeNeighbour(const Ipv4Address& address) {
    if (auto socket = SystemUdpSockets().OpenIpv4()) {
        socket->SendTo({}, address, kDiscardPort);
    }
}

}  // namespace

std::size_t NetlinkNeighbourLookup::AddressHash::operator()(const Ipv4Address& a) const noexcept {
    return static_cast<std::size_t>(a[0]) << 24 | static_cast<std::size_t>(a[1]) << 16 |
           static_cast<std::size_t>(a[2]) << 8 | a[3];
}

NetlinkNeighbourLookup::NetlinkNeighbourLookup(std::chrono::milliseconds cachePeriod,
                                               std::function<Clock::time_point()> now)
    : cachePeriod_(cachePeriod), now_(std::move(now)) {}

NetlinkNeighbourLookup::~NetlinkNeighbourLookup() {
    CloseSocket();
}

// A socket the kernel no longer takes requests on is replaced on the next lookup.
void NetlinkNeighbourLookup::CloseSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool NetlinkNeighbourLookup::OpenSocket() {
    if (fd_ < 0) {
        fd_ = OpenRouteNetlink();
    }
    return fd_ >= 0;
}

const std::vector<Ipv4Interface>& NetlinkNeighbourLookup::Interfaces(Clock::time_point now) {
    if (now >= interfacesExpire_) {
        interfaces_ = ListIpv4Interfaces();
        // A list that could not be read is tried again on the next lookup.
        interfacesExpire_ = interfaces_.empty() ? Clock::time_point{} : now + cachePeriod_;
        DropExpiredAnswers(now);
    }
    return interfaces_;
}

void NetlinkNeighbourLookup::DropExpiredAnswers(Clock::time_point now) {
    std::erase_if(answers_, [now](const auto& item) { return now >= item.second.expires; });
}

std::optional<HardwareAddress> NetlinkNeighbourLookup::ReadEntry(const Ipv4Address& address,
                                                                 unsigned linkIndex) {
    if (!OpenSocket()) {
        return std::nullopt;
    }
    NeighbourRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++sequence_;
    request.body.ndm_family = AF_INET;
    request.body.ndm_ifindex = static_cast<int>(linkIndex);
    AppendAttribute(&request.header, NDA_DST, address.data(), address.size());
    if (!SendToKernel(fd_, &request.header)) {
        CloseSocket();
        return std::nullopt;
    }
    alignas(nlmsghdr) char buffer[kReplyBufferSize];
    int length = 0;
    nlmsghdr* reply = ReceiveReply(fd_, sequence_, buffer, length);
    // An error reply (no such entry) is no RTM_NEWNEIGH and so no entry.
    return reply != nullptr ? CompleteEntryFor(reply, address) : std::nullopt;
}

// Asks the kernel to resolve `address` on `link`. False when the request was refused.
bool NetlinkNeighbourLookup::RequestResolution(const Ipv4Address& address, unsigned linkIndex) {
    if (!OpenSocket()) {
        return false;
    }
    NeighbourRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_NEWNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_ACK;
    request.header.nlmsg_seq = ++sequence_;
    request.body.ndm_family = AF_INET;
    request.body.ndm_ifindex = static_cast<int>(linkIndex);
    request.body.ndm_state = NUD_NONE;
    request.body.ndm_flags = NTF_USE;
    AppendAttribute(&request.header, NDA_DST, address.data(), address.size());
    if (!SendToKernel(fd_, &request.header)) {
        CloseSocket();
        return false;
    }
    alignas(nlmsghdr) char buffer[kReplyBufferSize];
    int length = 0;
    nlmsghdr* m = ReceiveReply(fd_, sequence_, buffer, length);
    if (m == nullptr || m->nlmsg_type != NLMSG_ERROR ||
        m->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
        return false;
    }
    const int error = static_cast<nlmsgerr*>(NLMSG_DATA(m))->error;
    if (error != 0) {
        DebugTrace("neighbour lookup: resolve request refused: " +
                   std::string(std::strerror(-error)));
    }
    return error == 0;
}

std::optional<HardwareAddress> NetlinkNeighbourLookup::HardwareAddressOf(
    const Ipv4Address& address) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    if (const auto known = answers_.find(address); known != answers_.end()) {
        if (now < known->second.expires) {
            return known->second.mac;
        }
        answers_.erase(known);
    }
    const std::vector<Ipv4Interface>& interfaces = Interfaces(now);
    if (auto own = FindLocalInterface(interfaces, address)) {
        return own->hardwareAddress;
    }
    const auto link = FindOnLinkInterface(interfaces, address);
    const auto remember = [&](const HardwareAddress& mac) {
        if (answers_.size() < kMaxCachedNeighbours) {
            answers_[address] = CachedAnswer{mac, now + cachePeriod_};
        }
        return mac;
    };
    // The kernel keeps an entry per interface: the address's own subnet first, then the others
    // (a sender outside every subnet of the machine is still a neighbour on one of them).
    if (link) {
        if (auto entry = ReadEntry(address, link->index)) {
            return remember(*entry);
        }
    }
    for (const Ipv4Interface& other : interfaces) {
        if (other.up && !other.loopback && (!link || other.index != link->index)) {
            if (auto entry = ReadEntry(address, other.index)) {
                return remember(*entry);
            }
        }
    }
    if (!link) {
        return std::nullopt;
    }
    if (!RequestResolution(address, link->index)) {
        PokeNeighbour(address);
    }
    const auto deadline = std::chrono::steady_clock::now() + kResolveWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kResolvePoll);
        if (auto entry = ReadEntry(address, link->index)) {
            return remember(*entry);
        }
    }
    return std::nullopt;
}

NeighbourLookup& SystemNeighbourLookup() {
    static NetlinkNeighbourLookup lookup;
    return lookup;
}

}  // namespace platform
