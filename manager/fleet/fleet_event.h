// The power events a unit publishes on <prefix>/<unit>/event (see unit_status.h for the
// message). Each is published once, when it happens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tesl::fleet {

enum class FleetEvent {
    LowPowerStarted,         // "low-power-started": the charge fell under the buzzer limit
    LowPowerEnded,           // "low-power-ended"
    CountdownOpened,         // "countdown-opened"
    CountdownCancelled,      // "countdown-cancelled": by the operator
    CountdownClosedByMains,  // "countdown-closed-by-mains": external power came back
    PowerOffRequested,       // "power-off-requested": the countdown ran out
    PowerOffResult,          // "power-off-result": the command started or failed ("result")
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
    std::int32_t totalPercent = 0;
    bool externalPower = false;
    std::optional<bool> powerOffStarted;  // PowerOffResult only
};

std::string EventJson(const std::string& unit, std::int64_t time, FleetEvent event,
                      const EventFacts& facts);

}  // namespace tesl::fleet
