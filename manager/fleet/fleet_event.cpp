/*
 * Maps the monitor's power events to the fleet's own set, gives each its text name and writes the
 * JSON message for one. FleetEventFor and PowerOffAcceptedFor belong together and must be given
 * the same power event: the first folds accepted and failed into one fleet event, the second keeps
 * the difference as a flag. That flag travels in EventFacts to EventJson, which writes it out as
 * the result.
 */
#include "manager/fleet/fleet_event.h"

#include "manager/fleet/json_text.h"
#include "manager/fleet/unit_status.h"

namespace tesl::fleet {

const char* FleetEventName(FleetEvent event) {
    switch (event) {
        case FleetEvent::LowPowerStarted:
            return "low-power-started";
        case FleetEvent::LowPowerEnded:
            return "low-power-ended";
        case FleetEvent::CountdownOpened:
            return "countdown-opened";
        case FleetEvent::CountdownCancelled:
            return "countdown-cancelled";
        case FleetEvent::CountdownClosedByMains:
            return "countdown-closed-by-mains";
        case FleetEvent::PowerOffRequested:
            return "power-off-requested";
        case FleetEvent::PowerOffResult:
            return "power-off-result";
        case FleetEvent::EcAccessLost:
            return "ec-access-lost";
        case FleetEvent::EcAccessRestored:
            return "ec-access-restored";
    }
    // Reached only by a value outside the enumeration, as each enumerator returns above.
    return "unknown";
}

// Searches by way of FleetEventName, so the two directions cannot disagree. A new event must also
// be in kAllFleetEvents to be found; an unlisted name, "unknown" included, gives nullopt.
std::optional<FleetEvent> FleetEventFromName(const std::string& name) {
    for (FleetEvent event : kAllFleetEvents) {
        if (name == FleetEventName(event))
            return event;
    }
    return std::nullopt;
}

FleetEvent FleetEventFor(PowerEvent event) {
    switch (event) {
        case PowerEvent::LowPowerStarted:
            return FleetEvent::LowPowerStarted;
        case PowerEvent::LowPowerEnded:
            return FleetEvent::LowPowerEnded;
        case PowerEvent::CountdownOpened:
            return FleetEvent::CountdownOpened;
        case PowerEvent::CountdownCancelled:
            return FleetEvent::CountdownCancelled;
        case PowerEvent::CountdownClosedByMains:
            return FleetEvent::CountdownClosedByMains;
        case PowerEvent::PowerOffRequested:
            return FleetEvent::PowerOffRequested;
        case PowerEvent::PowerOffAccepted:
        case PowerEvent::PowerOffFailed:
            return FleetEvent::PowerOffResult;
        case PowerEvent::EcAccessLost:
            return FleetEvent::EcAccessLost;
        case PowerEvent::EcAccessRestored:
            return FleetEvent::EcAccessRestored;
    }
    return FleetEvent::EcAccessLost;
}

std::optional<bool> PowerOffAcceptedFor(PowerEvent event) {
    if (event == PowerEvent::PowerOffAccepted)
        return true;
    if (event == PowerEvent::PowerOffFailed)
        return false;
    // Empty means that the event has no outcome, which is different from false, a failed
    // power-off.
    return std::nullopt;
}

std::string EventJson(const std::string& unit, std::int64_t time, FleetEvent event,
                      const EventFacts& facts) {
    JsonWriter json;
    json.BeginObject();
    json.Key("schema").String(kEventSchema);
    json.Key("version").Int(kEventSchemaVersion);
    json.Key("unit").String(unit);
    json.Key("time").Int(time);
    json.Key("event").String(FleetEventName(event));
    json.Key("totalPercent").Int(facts.totalPercent);
    json.Key("externalPower").Bool(facts.externalPower);
    // The condition tests whether a flag is there, not its value; a flag of false still writes
    // "failed". Without a flag the key is left out.
    if (event == FleetEvent::PowerOffResult && facts.powerOffAccepted)
        json.Key("result").String(*facts.powerOffAccepted ? "accepted" : "failed");
    if (!facts.detail.empty())
        json.Key("detail").String(facts.detail);
    json.EndObject();
    return json.Text();
}

}  // namespace tesl::fleet
