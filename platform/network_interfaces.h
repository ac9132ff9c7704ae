// The machine's IPv4 interfaces as the kernel reports them (getifaddrs): used to send a
// broadcast out of every interface when there is no default route, and to answer a hardware
// address lookup for one of the machine's own addresses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/net_addresses.h"

namespace platform {

struct Ipv4Interface {
    std::string name;
    unsigned index = 0;
    Ipv4Address address{};
    Ipv4Address netmask{};
    bool up = false;
    bool broadcastCapable = false;
    bool loopback = false;
    std::optional<HardwareAddress> hardwareAddress;  // absent on interfaces without one
};

// One record per IPv4 address of the machine, in the kernel's order. Empty when the list
// cannot be read.
std::vector<Ipv4Interface> ListIpv4Interfaces();

// The interface record whose own address is `address`, if any.
std::optional<Ipv4Interface> FindLocalInterface(const std::vector<Ipv4Interface>& interfaces,
                                                const Ipv4Address& address);

// The first up interface whose subnet contains `address`.
std::optional<Ipv4Interface> FindOnLinkInterface(const std::vector<Ipv4Interface>& interfaces,
                                                 const Ipv4Address& address);

}  // namespace platform
