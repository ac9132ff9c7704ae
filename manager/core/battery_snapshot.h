// The one record of battery state in Tesl. The monitor cycle fills it on the event-loop
// thread; the battery page, the status sender, the countdown and the mail job read it. Only
// the flags shared with worker threads are atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

namespace tesl {

// Also travels on the LAN as one byte.
enum class PackState : std::uint8_t { NotPresent = 0, InUse = 1, Standby = 2, Charging = 3 };

enum class PackId : int { A = 0, B = 1, C = 2 };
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
};

struct BatterySnapshot {
    std::array<PackReading, 3> packs{};  // A, B, C

    PackReading& pack(PackId id) { return packs[static_cast<std::size_t>(id)]; }
    const PackReading& pack(PackId id) const { return packs[static_cast<std::size_t>(id)]; }

    bool externalPower = false;
    std::int32_t totalPercent = 0;  // 0..300
    std::atomic<bool> lowPower{false};
    bool lowPowerShown = false;
    bool shutdownLatched = false;
    bool countdownOpen = false;
    bool alertPending = false;
    std::string alertText;
    bool mailGateOpen = true;
    std::int64_t mailGateTime = 0;  // seconds since 1970
    bool tickPhase = false;
    std::atomic<bool> buzzerRunning{false};
    std::atomic<bool> buzzerKeepAlive{true};
    std::atomic<int> mailJobMode{1};  // 1 alert mail, 0 test mail
    std::atomic<bool> mailJobBusy{false};
    std::string libraryVersion;
    std::string driverVersion;
};

}  // namespace tesl
