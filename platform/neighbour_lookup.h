// Hardware-address lookup of a neighbour's IPv4 address (what the Windows code gets from
// SendARP), answered from the kernel's neighbour table over rtnetlink.
//
// Right after a broadcast from a peer the kernel usually has no entry for it yet (no unicast
// went that way). The lookup then asks the kernel to resolve the address (a neighbour request
// with NTF_USE, which needs CAP_NET_ADMIN; without it, an empty UDP datagram to the discard
// port starts the ARP exchange just as well) and polls the table for a bounded few
// milliseconds. Only a complete entry counts: an incomplete one carries no or an all-zero
// address. One of the machine's own addresses answers with its own interface's address.
#pragma once

#include <chrono>
#include <optional>

#include "platform/net_addresses.h"

namespace platform {

class NeighbourLookup {
  public:
    virtual ~NeighbourLookup() = default;
    // The six-byte hardware address of `address`, or nothing when no complete entry exists
    // after the bounded wait.
    virtual std::optional<HardwareAddress> HardwareAddressOf(const Ipv4Address& address) = 0;
};

class NetlinkNeighbourLookup final : public NeighbourLookup {
  public:
    // How long a missing entry is waited for, and how often the table is read meanwhile.
    static constexpr std::chrono::milliseconds kResolveWait{20};
    static constexpr std::chrono::milliseconds kResolvePoll{1};

    std::optional<HardwareAddress> HardwareAddressOf(const Ipv4Address& address) override;
};

// The process-wide lookup of the kernel's table.
NeighbourLookup& SystemNeighbourLookup();

// Reads the kernel's IPv4 neighbour table once: the complete entry for `address`, if any.
std::optional<HardwareAddress> ReadNeighbourEntry(const Ipv4Address& address);

}  // namespace platform
