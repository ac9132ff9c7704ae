// Address types shared by the LAN services: an IPv4 address and a hardware (MAC) address, both
// as raw bytes in wire order (first octet first).
#pragma once

#include <array>
#include <cstdint>

namespace platform {

using Ipv4Address = std::array<std::uint8_t, 4>;
using HardwareAddress = std::array<std::uint8_t, 6>;

// The IPv4 limited broadcast address, 255.255.255.255.
inline constexpr Ipv4Address kLimitedBroadcast = {255, 255, 255, 255};

}  // namespace platform
