// What the unit's services (the alert mail job, the LAN exchange, the fleet link) need of the
// host they join: its battery monitor, its power-event fan-out, periodic tasks on its event
// loop, stop hooks, a line of its log, and (headless only) its status line. The headless
// runner and the desktop program's engine each offer one.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "manager/core/battery_monitor.h"
#include "manager/core/power_events.h"

namespace tesl {

class ServiceHost {
  public:
    virtual ~ServiceHost() = default;
    // A task run every period on the host's loop, from the monitor's start on.
    virtual void AddPeriodicTask(std::chrono::milliseconds period, std::function<void()> task) = 0;
    // Run once when the host stops, in the order added.
    virtual void AddStopHook(std::function<void()> hook) = 0;
    // Appended to every status line; hosts without one ignore it.
    virtual void AddStatusSuffix(std::function<std::string()> suffix) { static_cast<void>(suffix); }
    // One line for the operator: the headless output, or the desktop program's standard error.
    virtual void Log(const std::string& line) = 0;
    virtual BatteryMonitor& Monitor() = 0;
    virtual PowerEventFanOut& Events() = 0;

    const BatterySnapshot& Snapshot() { return Monitor().Snapshot(); }
    const ShutdownCountdown& Countdown() { return Monitor().Countdown(); }
};

}  // namespace tesl
