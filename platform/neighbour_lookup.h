// Hardware-address lookup of a neighbour's IPv4 address (the peer table shows the MAC address
// of every unit it hears), answered from the kernel's neighbour table over rtnetlink.
//
// Right after a broadcast from a peer the kernel usually has no entry for it yet (no unicast
// went that way). The lookup then asks the kernel to resolve the address (a neighbour request
// with NTF_USE, which needs CAP_NET_ADMIN; without it, an empty UDP datagram to the discard
// port starts the ARP exchange just as well) and polls the table for a bounded few
// milliseconds. Only a complete entry counts: an incomplete one carries no or an all-zero
// address. One of the machine's own addresses answers with its own interface's address.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/net_addresses.h"
#include "platform/network_interfaces.h"

namespace platform {

class NeighbourLookup {
  public:
    virtual ~NeighbourLookup() = default;
    // The six-byte hardware address of `address`, or nothing when no complete entry exists
    // after the bounded wait.
    virtual std::optional<HardwareAddress> HardwareAddressOf(const Ipv4Address& address) = 0;
};

// Keeps one rtnetlink socket for all its lookups and asks the kernel for the one entry it needs
// (not a dump of the table). For `cachePeriod` after reading them it answers from memory: the
// machine's interface list, and the hardware address of each neighbour it resolved. Safe to
// call from several threads; lookups run one at a time.
class NetlinkNeighbourLookup final : public NeighbourLookup {
  public:
    using Clock = std::chrono::steady_clock;

    // How long a missing entry is waited for, and how often the table is read meanwhile.
    static constexpr std::chrono::milliseconds kResolveWait{20};
    static constexpr std::chrono::milliseconds kResolvePoll{1};
    // The LAN exchange ages its peers every 10 s; an answer is kept as long.
    static constexpr std::chrono::milliseconds kCachePeriod{10000};
    // Answers kept at most; more are dropped (oldest expiry first) when the list is refreshed.
    static constexpr std::size_t kMaxCachedNeighbours = 4096;

    explicit NetlinkNeighbourLookup(std::chrono::milliseconds cachePeriod = kCachePeriod,
                                    std::function<Clock::time_point()> now = Clock::now);
    ~NetlinkNeighbourLookup() override;
    NetlinkNeighbourLookup(const NetlinkNeighbourLookup&) = delete;
    NetlinkNeighbourLookup& operator=(const NetlinkNeighbourLookup&) = delete;

    std::optional<HardwareAddress> HardwareAddressOf(const Ipv4Address& address) override;

  private:
    struct CachedAnswer {
        HardwareAddress mac;
        Clock::time_point expires;
    };
    struct AddressHash {
        std::size_t operator()(const Ipv4Address& a) const noexcept;
    };

    const std::vector<Ipv4Interface>& Interfaces(Clock::time_point now);
    void DropExpiredAnswers(Clock::time_point now);
    // One read of the kernel's entry for `address` on `linkIndex`.
    std::optional<HardwareAddress> ReadEntry(const Ipv4Address& address, unsigned linkIndex);
    bool RequestResolution(const Ipv4Address& address, unsigned linkIndex);
    bool OpenSocket();
    void CloseSocket();

    const std::chrono::milliseconds cachePeriod_;
    const std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
    std::vector<Ipv4Interface> interfaces_;
    Clock::time_point interfacesExpire_{};
    std::unordered_map<Ipv4Address, CachedAnswer, AddressHash> answers_;
};

// The process-wide lookup of the kernel's table.
NeighbourLookup& SystemNeighbourLookup();

}  // namespace platform
