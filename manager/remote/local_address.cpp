#include "manager/remote/local_address.h"

#include <algorithm>

#include "manager/remote/peer_table.h"

namespace tesl::remote {
namespace {

bool IsLoopback(const Ipv4Address& address) {
    return address[0] == 127;
}

}  // namespace

std::string FindLocalAddressText(platform::HostAddressSource& hosts) {
    const auto name = hosts.HostName();
    if (!name || name->empty()) {
        return {};
    }
    auto addresses = hosts.ResolveIpv4(*name);
    if (addresses.empty()) {
        return {};
    }
    // Linux hosts commonly map their own name to a loopback address (127.0.1.1 in /etc/hosts),
    // which tells the battery page and the alert mail nothing about the unit. When the name
    // lists nothing else, the machine's own interface addresses stand in: they are where the
    // unit's neighbours on the LAN reach it.
    std::erase_if(addresses, IsLoopback);
    if (addresses.empty()) {
        addresses = hosts.InterfaceAddresses();
        std::erase_if(addresses, IsLoopback);
    }
    if (addresses.empty()) {
        return {};
    }
    return Ipv4AddressText(addresses.back());
}

}  // namespace tesl::remote
