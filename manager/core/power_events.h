// The battery manager's power events: what an operator, a site's log collector or the service
// desk must be able to find afterwards. One table holds each kind's stable name, message and
// severity; the monitor and the countdown raise events into a sink the host wires (the system
// log, the headless status output, the fleet link), always on the host's event-loop thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/event_log.h"

namespace tesl {

enum class PowerEvent {
    LowPowerStarted,         // the charge fell under the low-power limit without mains
    LowPowerEnded,           // the charge recovered, or mains came back
    CountdownOpened,         // the shutdown countdown opened
    CountdownCancelled,      // the operator cancelled it
    CountdownClosedByMains,  // external power came back while it was open
    PowerOffRequested,       // the countdown ran out; the power-off command is being run
    PowerOffAccepted,        // a power-off command accepted the request
    PowerOffFailed,          // every power-off command failed; the machine stays up
    EcAccessLost,            // the EC could no longer be read
    EcAccessRestored,        // the EC answers again
};

inline constexpr PowerEvent kAllPowerEvents[] = {
    PowerEvent::LowPowerStarted,        PowerEvent::LowPowerEnded,
    PowerEvent::CountdownOpened,        PowerEvent::CountdownCancelled,
    PowerEvent::CountdownClosedByMains, PowerEvent::PowerOffRequested,
    PowerEvent::PowerOffAccepted,       PowerEvent::PowerOffFailed,
    PowerEvent::EcAccessLost,           PowerEvent::EcAccessRestored,
};

using platform::EventSeverity;

struct PowerEventInfo {
    const char* name;     // a short key, e.g. "countdown-opened"
    const char* message;  // the stable message, e.g. "shutdown countdown opened"
    EventSeverity severity;
};

const PowerEventInfo& DescribePowerEvent(PowerEvent event);

// The log line of an event: its stable message, then ": " and the detail when there is one,
// e.g. "power-off request failed: systemctl poweroff: exit status 1".
std::string PowerEventText(PowerEvent event, std::string_view detail = {});

// Where raised events go. The detail says what the event concerns (charge, command, error);
// it never carries a secret.
class PowerEventSink {
  public:
    virtual ~PowerEventSink() = default;
    virtual void Raise(PowerEvent event, std::string_view detail) = 0;
};

// Writes each event to the system log (and the debug trace) under its severity.
class SystemLogSink final : public PowerEventSink {
  public:
    void Raise(PowerEvent event, std::string_view detail) override;
};

// Hands each event to every sink added, in the order they were added. Add and remove on the
// thread that raises.
class PowerEventFanOut final : public PowerEventSink {
  public:
    void Add(PowerEventSink* sink);
    void Remove(PowerEventSink* sink);
    void Raise(PowerEvent event, std::string_view detail) override;

  private:
    std::vector<PowerEventSink*> sinks_;
};

// A sink that drops everything (objects built without a host's sink).
PowerEventSink& NoPowerEvents();

}  // namespace tesl
