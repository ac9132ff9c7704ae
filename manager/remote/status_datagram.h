// The 32-byte LAN status datagram every unit broadcasts about its three packs, and its
// acceptance rules on the receiving side. Multi-byte values are big-endian.
//
//   0..3   "Tesl"          4..5  00 00 (reserved, must be zero)   6..7  00 16 (22, not read)
//   8      kind (1 = battery status)
//   9..29  PackReport A, B, C (7 bytes each)
//   30     sum of bytes 0..29 modulo 256                           31    '@'
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "manager/core/battery_snapshot.h"

namespace tesl::remote {

inline constexpr std::uint16_t kStatusPort = 5115;
inline constexpr std::size_t kStatusDatagramSize = 32;
inline constexpr std::uint8_t kBatteryStatusKind = 1;
inline constexpr std::uint8_t kTerminator = '@';
inline constexpr std::array<std::uint8_t, 4> kSignature = {'T', 'e', 's', 'l'};
inline constexpr std::uint16_t kPayloadLength = 22;

// One pack on the wire: temperature, time to full, time to empty, state, name warning.
struct PackReport {
    std::array<std::uint8_t, 7> bytes{};

    std::uint8_t temperature() const { return bytes[0]; }
    std::uint16_t timeToFull() const {
        return static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
    }
    std::uint16_t timeToEmpty() const {
        return static_cast<std::uint16_t>(bytes[3] << 8 | bytes[4]);
    }
    std::uint8_t state() const { return bytes[5]; }
    bool nameWarning() const { return bytes[6] != 0; }

    bool operator==(const PackReport&) const = default;
};

using PackReports = std::array<PackReport, 3>;  // A, B, C
using StatusDatagram = std::array<std::uint8_t, kStatusDatagramSize>;

PackReport MakePackReport(const PackReading& pack);
StatusDatagram BuildStatusDatagram(const BatterySnapshot& snapshot);

// Sum of the bytes modulo 256.
std::uint8_t ByteSum(std::span<const std::uint8_t> bytes);

// A datagram that passed the acceptance checks. Only kind 1 carries pack records.
struct AcceptedStatus {
    std::uint8_t kind = 0;
    std::optional<PackReports> packs;
};

// Applies the acceptance checks to the received bytes: signature, zero reserved bytes, '@' as
// the last byte and, before it, the sum of all earlier bytes. Datagrams shorter than 32 bytes
// are dropped, so that the fixed fields never lie outside what was received; longer ones are
// judged by their trailer at the end, as senders of later versions may carry more payload.
std::optional<AcceptedStatus> AcceptStatusDatagram(std::span<const std::uint8_t> received);

}  // namespace tesl::remote
