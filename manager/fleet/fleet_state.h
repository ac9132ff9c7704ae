// What the fleet view knows: every unit heard under one prefix, merged from the retained
// statuses and the live messages, ranked worst first.
//
// Worst first: a countdown running (fewest seconds first), low power, offline (the last will
// or a clean exit), silent (no status for three minutes: a unit publishes at least once a
// minute), a status that cannot be read, on battery, on mains; within each by total charge,
// then by name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manager/fleet/unit_status.h"

namespace tesl::fleet {

inline constexpr std::int64_t kSilentAfterSeconds = 180;

enum class UnitStanding { Countdown, LowPower, Offline, Silent, Unreadable, OnBattery, OnMains };

struct FleetUnit {
    std::string name;  // the topic level
    std::optional<UnitStatus> status;
    std::string statusPayload;  // as received, for the JSON output
    std::string problem;        // why the latest status could not be read
    std::string lastEvent;
    std::int64_t lastEventTime = 0;
    std::string lastEventPayload;
};

class FleetState {
  public:
    explicit FleetState(std::string prefix) : prefix_(std::move(prefix)) {}

    // One message of <prefix>/<unit>/status or <prefix>/<unit>/event; false when it is not one
    // of ours. An empty status payload (a retained status cleared) forgets the unit.
    bool Apply(const std::string& topic, const std::string& payload);

    std::vector<const FleetUnit*> WorstFirst(std::int64_t now) const;
    std::size_t Size() const { return units_.size(); }
    const std::string& Prefix() const { return prefix_; }

  private:
    std::string prefix_;
    std::map<std::string, FleetUnit> units_;
};

UnitStanding StandingOf(const FleetUnit& unit, std::int64_t now);
const char* StandingText(UnitStanding standing);

// Seconds since the unit's latest status (by its own clock), or nothing without one.
std::optional<std::int64_t> StatusAge(const FleetUnit& unit, std::int64_t now);

}  // namespace tesl::fleet
