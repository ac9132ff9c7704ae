// Where the packs and the external power live in the EC's address space.
#pragma once

#include <cstdint>

#include "manager/core/battery_snapshot.h"

namespace tesl::registers {

// Power status byte: bit 0 external power, bits 1..3 packs A, B, C present.
inline constexpr std::uint16_t kPowerStatus = 0x0010;
inline constexpr std::uint8_t kExternalPowerBit = 0x01;

// Each pack has a block at its base; pack B lies above pack C.
inline constexpr std::uint16_t kPackBaseA = 0x0700;
inline constexpr std::uint16_t kPackBaseB = 0x0780;
inline constexpr std::uint16_t kPackBaseC = 0x0740;

// Offsets within a pack block. Words are low byte first.
inline constexpr std::uint16_t kCurrent = 0x14;
inline constexpr std::uint16_t kRemainingCapacity = 0x1E;
inline constexpr std::uint16_t kFullChargeCapacity = 0x20;
inline constexpr std::uint16_t kTimeToEmpty = 0x24;
inline constexpr std::uint16_t kTimeToFull = 0x26;
inline constexpr std::uint16_t kPackStatus = 0x2C;  // bit 6 of the low byte: discharging
inline constexpr std::uint16_t kCycleCount = 0x2E;
inline constexpr std::uint16_t kTemperature = 0x3A;
inline constexpr std::uint16_t kNameLength = 0x3B;

inline constexpr std::uint8_t kDischargingBit = 0x40;

// The name characters of every pack are read from the same addresses.
inline constexpr std::uint16_t kPackNameChars = 0x0400;
inline constexpr int kPackNameBytes = 6;

constexpr std::uint16_t PackBase(PackId pack) {
    switch (pack) {
        case PackId::A:
            return kPackBaseA;
        case PackId::B:
            return kPackBaseB;
        case PackId::C:
            return kPackBaseC;
    }
    return kPackBaseA;
}

constexpr std::uint8_t PresentBit(PackId pack) {
    return static_cast<std::uint8_t>(0x02 << static_cast<int>(pack));
}

}  // namespace tesl::registers
