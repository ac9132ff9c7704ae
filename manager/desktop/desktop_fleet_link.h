// The fleet link of the desktop program, joined to the battery page as the headless runner
// joins it: every 500 ms on the GUI thread the page's snapshot and countdown are observed
// (which only queues for the publisher thread), the event log's events are forwarded, and
// the offline status goes out when the link is destroyed with the main window. Nothing is
// started when no broker is named.
#pragma once

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/core/clock.h"
#include "manager/desktop/battery_monitor_dlg.h"
#include "manager/fleet/fleet_runner_hookup.h"
#include "manager/fleet/fleet_settings.h"

namespace tesl {

class DesktopFleetLink {
  public:
    DesktopFleetLink(CBatteryMonitorDlg& page, const std::optional<fleet::FleetSettings>& settings,
                     std::function<std::string()> address);
    // Stops the timers, then the link (offline status, bounded).
    ~DesktopFleetLink();
    DesktopFleetLink(const DesktopFleetLink&) = delete;
    DesktopFleetLink& operator=(const DesktopFleetLink&) = delete;

    const fleet::FleetLink* Link() const { return attached_.link.get(); }

    // What fleet::AttachFleetLink asks of its host.
    void AddPeriodicTask(std::chrono::milliseconds period, std::function<void()> task);
    void AddStopHook(std::function<void()> hook);
    const BatterySnapshot& Snapshot() const { return page_.Snapshot(); }
    const ShutdownCountdown& Countdown() const { return page_.Countdown(); }

  private:
    CBatteryMonitorDlg& page_;
    SystemClock clock_;
    std::vector<std::unique_ptr<QTimer>> timers_;
    std::vector<std::function<void()>> stopHooks_;
    fleet::AttachedFleetLink attached_;
};

// The desktop program's fleet settings from Fleet.ini; a file that names a broker badly is
// reported on the standard error and leaves the link off.
std::optional<fleet::FleetSettings> LoadDesktopFleetSettings();

}  // namespace tesl
