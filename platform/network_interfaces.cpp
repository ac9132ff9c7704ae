/*
 * Reads the kernel's interface list once and turns it into records that own all their data, then
 * searches such records. The list mixes address families, so one pass gathers hardware addresses
 * by interface name and a second builds a record for each IPv4 entry, joining the two by name. An
 * interface with two IPv4 addresses therefore gives two records. The two find functions work only
 * on the vector they are given and return copies, so a caller sees the state at the time of
 * listing.
 */
#include "platform/network_interfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace platform {
namespace {

Ipv4Address ToOctets(const sockaddr* sa) {
    Ipv4Address out{};
    if (sa == nullptr || sa->sa_family != AF_INET) {
        return out;
    }
    in_addr addr{};
    std::memcpy(&addr, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, sizeof addr);
    std::memcpy(out.data(), &addr.s_addr, out.size());
    return out;
}

// Hardware addresses come as AF_PACKET records of the same list, keyed by interface name.
std::map<std::string, HardwareAddress> HardwareAddresses(const ifaddrs* list) {
    std::map<std::string, HardwareAddress> found;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
        // Only six-byte addresses fit HardwareAddress; an interface with another length stays out
        // of the map, and its record has no hardware address.
        if (ll->sll_halen != 6) {
            continue;
        }
        HardwareAddress mac{};
        std::memcpy(mac.data(), ll->sll_addr, mac.size());
        found[it->ifa_name] = mac;
    }
    return found;
}

bool SameSubnet(const Ipv4Address& a, const Ipv4Address& b, const Ipv4Address& mask) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i] & mask[i]) != (b[i] & mask[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<Ipv4Interface> ListIpv4Interfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return {};
    }
    const auto macs = HardwareAddresses(list);
    std::vector<Ipv4Interface> out;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        Ipv4Interface entry;
        entry.name = it->ifa_name;
        entry.index = if_nametoindex(it->ifa_name);
        entry.address = ToOctets(it->ifa_addr);
        entry.netmask = ToOctets(it->ifa_netmask);
        entry.up = (it->ifa_flags & IFF_UP) != 0;
        entry.broadcastCapable = (it->ifa_flags & IFF_BROADCAST) != 0;
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        if (auto mac = macs.find(entry.name); mac != macs.end()) {
            entry.hardwareAddress = mac->second;
        }
        out.push_back(std::move(entry));
    }
    // The names and addresses were copied into the records, so nothing in the result points into
    // the list.
    freeifaddrs(list);
    return out;
}

std::optional<Ipv4Interface> FindLocalInterface(const std::vector<Ipv4Interface>& interfaces,
                                                const Ipv4Address& address) {
    auto it = std::find_if(interfaces.begin(), interfaces.end(),
                           [&](const Ipv4Interface& i) { return i.address == address; });
    if (it == interfaces.end()) {
        return std::nullopt;
    }
    return *it;
}

std::optional<Ipv4Interface> FindOnLinkInterface(const std::vector<Ipv4Interface>& interfaces,
                                                 const Ipv4Address& address) {
    auto it = std::find_if(interfaces.begin(), interfaces.end(), [&](const Ipv4Interface& i) {
        return i.up && !i.loopback && SameSubnet(i.address, address, i.netmask);
    });
    if (it == interfaces.end()) {
        return std::nullopt;
    }
    return *it;
}

}  // namespace platform
