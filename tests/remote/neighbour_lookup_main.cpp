// Prints the hardware address the kernel's neighbour table gives for an IPv4 address, or
// "none"; run inside a test's network namespace to check the lookup against known addresses.
//   tesl_neighbour_lookup 10.77.0.2
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "manager/remote/peer_table.h"
#include "platform/neighbour_lookup.h"

int main(int argc, char** argv) {
    in_addr parsed{};
    if (argc != 2 || inet_pton(AF_INET, argv[1], &parsed) != 1) {
        std::fprintf(stderr, "usage: tesl_neighbour_lookup IPV4-ADDRESS\n");
        return 2;
    }
    platform::Ipv4Address address{};
    std::memcpy(address.data(), &parsed.s_addr, address.size());
    const auto mac = platform::SystemNeighbourLookup().HardwareAddressOf(address);
    std::printf("%s\n", mac ? tesl::remote::MacAddressText(*mac).c_str() : "none");
    return 0;
}
