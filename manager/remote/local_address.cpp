#include "manager/remote/local_address.h"

#include "manager/remote/peer_table.h"

namespace tesl::remote {

std::string FindLocalAddressText(platform::HostAddressSource& hosts) {
    const auto name = hosts.HostName();
    if (!name || name->empty()) {
        return {};
    }
    const auto addresses = hosts.ResolveIpv4(*name);
    if (addresses.empty()) {
        return {};
    }
    return Ipv4AddressText(addresses.back());
}

}  // namespace tesl::remote
