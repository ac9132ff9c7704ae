// What a unit tells the fleet: its status record and the messages built from it.
//
// Status, on <prefix>/<unit>/status, retained, QoS 1 (schema "tesl-fleet-status", version 2):
//   {"schema":"tesl-fleet-status","version":2,"unit":"panel-07","online":true,
//    "time":1766322339,
//    "packs":[{"id":"A","present":true,"state":"InUse","percent":45,"temperature":31,
//              "timeToFull":null,"timeToEmpty":96,"nameWarning":false,
//              "health":{"capacityPercent":91.3,"fadePer100Cycles":2.1,"fadePerMonth":0.4,
//                        "crossesFccUnderAt":1861920000,"alreadyUnderFccUnder":false,
//                        "cyclesPerMonth":14.2,"hoursAbove45C":3.5}},
//             {"id":"B",...}, {"id":"C",...}],
//    "totalPercent":57,"externalPower":false,"lowPower":true,"ec":"live",
//    "countdown":{"open":true,"remaining":23},
//    "address":"192.168.1.7",
//    "versions":{"program":"1.0","library":"V1.2","driver":"V1.4"}}
//   time: seconds since 1970 (UTC) when the status was taken. state: NotPresent, InUse,
//   Standby or Charging. temperature: degrees Celsius, null before the first read. timeToFull
//   and timeToEmpty: minutes, null when the pack says it does not know (65535). ec: "live",
//   "not-responding" (the EC has not answered for two working ticks: the values are the last
//   ones read) or "driver-not-running" (nothing read yet); a status without it is live.
//   health (version 2): the pack's health figures from the unit's battery history, null when
//   the history has none for it (or the pack is not there); each figure null when the history
//   does not support it. capacityPercent: the latest full-charge capacity in percent of the
//   nominal 7800 mAh; fadePer100Cycles, fadePerMonth: percentage points lost (positive:
//   fading); crossesFccUnderAt: seconds since 1970 when the fitted capacity crosses the unit's
//   "iFCCUnder" limit (alreadyUnderFccUnder: it is under it now); cyclesPerMonth;
//   hoursAbove45C over the pack's whole history. Version 1 readers ignore it.
// Health, on <prefix>/<unit>/health, retained, QoS 1 (schema "tesl-fleet-health", version 1),
//   at start and once an hour: {"schema":"tesl-fleet-health","version":1,"unit":"panel-07",
//   "time":1766322339,"fccUnder":50,"packs":[{"id":"A","present":true,"health":{...}|null},
//   {"id":"B",...},{"id":"C",...}]}
//   An offline status (the last will, or the unit's own at a clean exit) carries only
//   schema, version, unit, online false and time (of the connection, for the will).
// Event, on <prefix>/<unit>/event, not retained, QoS 1 (schema "tesl-fleet-event", version 1):
//   {"schema":"tesl-fleet-event","version":1,"unit":"panel-07","time":1766322339,
//    "event":"countdown-opened","totalPercent":4,"externalPower":false,"detail":"..."}
//   with "result":"accepted"|"failed" on power-off-result; detail only when the event log has
//   one; totalPercent and externalPower as of the latest status.
// A reader ignores members it does not know; a version above its own it reads as far as the
// members it knows still mean the same (new versions only add members).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manager/core/battery_snapshot.h"

namespace tesl::fleet {

inline constexpr const char* kStatusSchema = "tesl-fleet-status";
inline constexpr const char* kEventSchema = "tesl-fleet-event";
inline constexpr const char* kHealthSchema = "tesl-fleet-health";
// Version 2 of the status added each pack's health.
inline constexpr int kStatusSchemaVersion = 2;
inline constexpr int kEventSchemaVersion = 1;
inline constexpr int kHealthSchemaVersion = 1;

// A pack's health figures as the fleet carries them (from the unit's battery history); a
// figure the history does not support is nothing.
struct PackHealth {
    std::optional<double> capacityPercent;
    std::optional<double> fadePer100Cycles;
    std::optional<double> fadePerMonth;
    std::optional<std::int64_t> crossesFccUnderAt;  // seconds since 1970
    bool alreadyUnderFccUnder = false;
    std::optional<double> cyclesPerMonth;
    std::optional<double> hoursAbove45C;

    bool operator==(const PackHealth&) const = default;
};
using PackHealthSet = std::array<std::optional<PackHealth>, 3>;  // A, B, C

struct PackStatus {
    bool present = false;
    PackState state = PackState::NotPresent;
    std::int32_t percent = 0;
    std::optional<std::int32_t> temperature;
    std::optional<std::int32_t> timeToFull;
    std::optional<std::int32_t> timeToEmpty;
    bool nameWarning = false;
    std::optional<PackHealth> health;

    bool operator==(const PackStatus&) const = default;
};

struct UnitStatus {
    std::string unit;
    bool online = true;
    std::int64_t time = 0;
    std::array<PackStatus, 3> packs{};
    std::int32_t totalPercent = 0;
    bool externalPower = false;
    bool lowPower = false;
    EcLink ec = EcLink::Live;
    bool countdownOpen = false;
    std::int32_t countdownRemaining = 0;
    std::string address;
    std::string programVersion;
    std::string libraryVersion;
    std::string driverVersion;
};

// True when the two would look the same to a person: every member but the time.
bool SameView(const UnitStatus& a, const UnitStatus& b);

// The countdown as the host shows it.
struct CountdownView {
    bool open = false;
    std::int32_t remaining = 0;
};

UnitStatus StatusFromSnapshot(const BatterySnapshot& snapshot, const CountdownView& countdown,
                              const std::string& unit, const std::string& address,
                              std::int64_t time, EcLink ec = EcLink::Live);

// "live", "not-responding", "driver-not-running".
const char* EcLinkText(EcLink ec);

std::string StatusJson(const UnitStatus& status);
std::string OfflineStatusJson(const std::string& unit, std::int64_t time);
// The health message: each pack's presence and figures (nothing known: null).
std::string HealthJson(const std::string& unit, std::int64_t time, std::int32_t fccUnderPercent,
                       const std::array<bool, 3>& present, const PackHealthSet& health);

// Reads a status payload; nothing, with the reason in problem, when it is not one.
std::optional<UnitStatus> ParseStatusJson(std::string_view payload, std::string* problem);

// The program's own version, as published.
const char* ProgramVersion();

}  // namespace tesl::fleet
