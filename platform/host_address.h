// The machine's host name and the IPv4 addresses it resolves to, for the unit's own address
// text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/net_addresses.h"

namespace platform {

class HostAddressSource {
  public:
    virtual ~HostAddressSource() = default;
    // The host name, or nothing when it cannot be read.
    virtual std::optional<std::string> HostName() = 0;
    // The IPv4 addresses of `name` in the resolver's order; empty when it does not resolve.
    virtual std::vector<Ipv4Address> ResolveIpv4(const std::string& name) = 0;
    // The addresses of the machine's up, non-loopback IPv4 interfaces, in the kernel's order.
    virtual std::vector<Ipv4Address> InterfaceAddresses() = 0;
};

// gethostname(2), the system resolver (getaddrinfo, IPv4 only) and getifaddrs(3).
HostAddressSource& SystemHostAddresses();

}  // namespace platform
