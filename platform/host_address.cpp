/*
 * Answers host-name and address queries from the C library and the interface list. The single
 * shared object has no data members, so nothing is remembered between calls and a changed name or
 * interface shows on the next one.
 */
#include "platform/host_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/network_interfaces.h"

namespace platform {
namespace {

// Host names up to 255 characters, the longest a DNS name can be, so that a fully qualified
// name fits as well.
constexpr std::size_t kHostNameBuffer = 255;

class ResolverHostAddresses final : public HostAddressSource {
  public:
    std::optional<std::string> HostName() override {
        // The extra zeroed byte lies beyond the length passed to gethostname, so the text ends in
        // a null even if a truncated name is left unterminated.
        char name[kHostNameBuffer + 1] = {};
        if (::gethostname(name, kHostNameBuffer) != 0) {
            return std::nullopt;
        }
        return std::string(name);
    }

    std::vector<Ipv4Address> ResolveIpv4(const std::string& name) override {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;  // one record per address, not one per socket type
        addrinfo* list = nullptr;
        // A failed lookup returns before freeaddrinfo, as there is no list to free.
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) {
            return {};
        }
        std::vector<Ipv4Address> out;
        for (const addrinfo* it = list; it != nullptr; it = it->ai_next) {
            if (it->ai_family != AF_INET || it->ai_addr == nullptr) {
                continue;
            }
            Ipv4Address address{};
            const auto* sa = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
            // s_addr is in network byte order, so a plain copy puts the first octet at index 0 on
            // any host.
            std::memcpy(address.data(), &sa->sin_addr.s_addr, address.size());
            out.push_back(address);
        }
        ::freeaddrinfo(list);
        return out;
    }

    std::vector<Ipv4Address> InterfaceAddresses() override {
        std::vector<Ipv4Address> out;
        for (const Ipv4Interface& link : ListIpv4Interfaces()) {
            if (link.up && !link.loopback) {
                out.push_back(link.address);
            }
        }
        return out;
    }
};

}  // namespace

HostAddressSource& SystemHostAddresses() {
    static ResolverHostAddresses source;
    return source;
}

}  // namespace platform
