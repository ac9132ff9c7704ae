// The power events a unit publishes on <prefix>/<unit>/event (see unit_status.h for the
// message). Each is published once, when it happens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manager/core/power_events.h"

namespace tesl::fleet {

enum class FleetEvent {
    LowPowerStarted,         // "low-power-started": the charge fell under the buzzer limit
    LowPowerEnded,           // "low-power-ended"
    CountdownOpened,         // "countdown-opened"
    CountdownCancelled,      // "countdown-cancelled": by the operator
    CountdownClosedByMains,  // "countdown-closed-by-mains": external power came back
    PowerOffRequested,       // "power-off-requested": the countdown ran out
    PowerOffResult,          // "power-off-result": accepted or failed ("result")
    EcAccessLost,            // "ec-access-lost": the EC status could not be read
    EcAccessRestored,        // "ec-access-restored"
};

inline constexpr FleetEvent kAllFleetEvents[] = {
    FleetEvent::LowPowerStarted,        FleetEvent::LowPowerEnded,
    FleetEvent::CountdownOpened,        FleetEvent::CountdownCancelled,
    FleetEvent::CountdownClosedByMains, FleetEvent::PowerOffRequested,
    FleetEvent::PowerOffResult,         FleetEvent::EcAccessLost,
    FleetEvent::EcAccessRestored,
};

const char* FleetEventName(FleetEvent event);
std::optional<FleetEvent> FleetEventFromName(const std::string& name);

struct EventFacts {
    std::int32_t totalPercent = 0;  // as of the unit's latest status
    bool externalPower = false;
    std::string detail;                    // what the event concerns, as the event log says it
    std::optional<bool> powerOffAccepted;  // PowerOffResult only
};

// The fleet's name for a power event of the event log; the two power-off outcomes are one
// event with a result.
FleetEvent FleetEventFor(PowerEvent event);
std::optional<bool> PowerOffAcceptedFor(PowerEvent event);

std::string EventJson(const std::string& unit, std::int64_t time, FleetEvent event,
                      const EventFacts& facts);

}  // namespace tesl::fleet
