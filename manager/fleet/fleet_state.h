// What the fleet view knows: every unit heard under one prefix, merged from the retained
// statuses and the live messages, ranked worst first.
//
// Worst first: a countdown running (fewest seconds first), low power, offline (the last will
// or a clean exit), silent (no status for three minutes: a unit publishes at least once a
// minute), a status that cannot be read, on battery, on mains; within each by total charge,
// then by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/fleet/unit_status.h"

namespace tesl::fleet {

inline constexpr std::int64_t kSilentAfterSeconds = 180;
// The units one view holds; messages of further units are counted and dropped. Each unit holds
// only the schema's members of its latest status and event, with bounded texts (about 1 KiB).
inline constexpr std::size_t kMaxViewUnits = 20000;
inline constexpr std::size_t kMaxEventDetail = 256;

// Worst first. EcNotResponding: the unit is online but its monitor reads nothing.
enum class UnitStanding {
    Countdown,
    LowPower,
    EcNotResponding,
    Offline,
    Silent,
    Unreadable,
    OnBattery,
    OnMains
};
inline constexpr int kUnitStandings = 8;

// The schema's members of a unit's latest power event.
struct SeenEvent {
    std::string event;
    std::string result;  // "accepted", "failed" or empty
    std::int64_t time = 0;
    std::optional<std::int32_t> totalPercent;
    std::optional<bool> externalPower;
    std::string detail;  // at most kMaxEventDetail bytes
};

struct FleetUnit {
    std::string name;  // the topic level
    std::optional<UnitStatus> status;
    std::string problem;  // why the latest status could not be read
    std::string lastEvent;
    std::int64_t lastEventTime = 0;
    std::optional<SeenEvent> event;
};

class FleetState {
  public:
    explicit FleetState(std::string prefix) : prefix_(std::move(prefix)) {}

    // One message of <prefix>/<unit>/status or <prefix>/<unit>/event; false when it is not one
    // of ours. An empty status payload (a retained status cleared) forgets the unit.
    bool Apply(std::string_view topic, std::string_view payload);

    // The worst `limit` units (all by default), worst first.
    std::vector<const FleetUnit*> WorstFirst(std::int64_t now, std::size_t limit = SIZE_MAX) const;
    std::size_t Size() const { return units_.size(); }
    template <typename Visit>
    void ForEachUnit(Visit visit) const {
        for (const auto& [name, unit] : units_)
            visit(unit);
    }
    // Messages of units beyond kMaxViewUnits, dropped since the view started.
    std::uint64_t Dropped() const { return dropped_; }
    const std::string& Prefix() const { return prefix_; }

  private:
    FleetUnit* UnitNamed(std::string_view name);

    std::string prefix_;
    std::map<std::string, FleetUnit, std::less<>> units_;
    std::uint64_t dropped_ = 0;
};

UnitStanding StandingOf(const FleetUnit& unit, std::int64_t now);

// The present pack that needs replacing first: the soonest projected crossing of the unit's
// "iFCCUnder" limit (one under it already first of all), else the one with the lowest
// capacity known; nothing when no present pack's health is known.
std::optional<PackId> PackToReplaceFirst(const UnitStatus& status);
// When that pack's capacity crosses the limit (its latest row's time when under it already);
// nothing when no pack has a projection.
std::optional<std::int64_t> ReplacementDue(const UnitStatus& status);
const char* StandingText(UnitStanding standing);

// Seconds since the unit's latest status (by its own clock), or nothing without one.
std::optional<std::int64_t> StatusAge(const FleetUnit& unit, std::int64_t now);

}  // namespace tesl::fleet
