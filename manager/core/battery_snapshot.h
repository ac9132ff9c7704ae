// What the unit knows about its power: the packs' readings, the external power, the total
// charge, whether it is in a low-power episode, and the versions of its driver and library.
// The battery monitor fills it on the event-loop thread at each working tick; the pages, the
// status line, the LAN sender, the fleet link and the mail job read it there. It is a plain
// value: the tick's reads are gathered into a copy on the EC worker and applied in one step.
// The cycle's latches, the buzzer's flags and the mail job's state live with their owners.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

namespace tesl {

// Also travels on the LAN as one byte.
enum class PackState : std::uint8_t { NotPresent = 0, InUse = 1, Standby = 2, Charging = 3 };

enum class PackId : int { A = 0, B = 1, C = 2 };

// Whether the readings are live (BatteryMonitor::Link()). Views draw the values of a stale
// monitor as such.
enum class EcLink {
    Live,              // the last working tick read the EC (or none has run yet)
    NotResponding,     // the EC has not answered for two working ticks in a row or more
    DriverNotRunning,  // nothing was ever read and the driver cannot be reached
};
inline constexpr std::array<PackId, 3> kAllPacks = {PackId::A, PackId::B, PackId::C};

struct PackReading {
    bool present = false;
    std::int32_t temperature = -1;     // 0..255 degrees Celsius
    std::int32_t timeToFull = 65535;   // minutes, 65535 = not available
    std::int32_t timeToEmpty = 65535;  // minutes, 65535 = not available
    bool discharging = false;
    std::int32_t current = -1;  // the raw 16-bit register
    std::int32_t remainingCapacity = -1;
    std::int32_t fullChargeCapacity = -1;
    std::int32_t cycleCount = -1;
    std::string packName;  // read each cycle, not kept
    std::int32_t percent = 0;
    PackState state = PackState::NotPresent;
    std::int32_t nameMismatchCount = 0;
    bool nameWarning = false;

    bool operator==(const PackReading&) const = default;
};

struct BatterySnapshot {
    std::array<PackReading, 3> packs{};  // A, B, C

    PackReading& pack(PackId id) { return packs[static_cast<std::size_t>(id)]; }
    const PackReading& pack(PackId id) const { return packs[static_cast<std::size_t>(id)]; }

    bool externalPower = false;
    std::int32_t totalPercent = 0;  // 0..300
    // From the first working tick under "iBuzzerValue" without mains to the first at or above
    // it, or with mains.
    bool lowPower = false;
    std::string libraryVersion;
    std::string driverVersion;

    bool operator==(const BatterySnapshot&) const = default;
};

}  // namespace tesl
