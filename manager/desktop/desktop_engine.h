// The desktop program's battery engine: the unit's one BatteryMonitor on a scheduler that the
// Qt event loop drives (one single-shot timer, armed for the next due time, so nothing wakes
// the loop between the monitor's ticks), the power-event fan-out with the system log first,
// and the services the program's host attaches (the alert mail job, the LAN status exchange,
// the fleet link). The application object owns it; the main window, the pages and the
// countdown window observe it.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/core/app_settings.h"
#include "manager/core/battery_monitor.h"
#include "manager/core/buzzer.h"
#include "manager/core/clock.h"
#include "manager/core/ec_access.h"
#include "manager/core/power_events.h"
#include "manager/core/scheduler.h"
#include "manager/core/service_host.h"
#include "platform/power_off.h"

namespace tesl {

namespace mail {
class AlertMailJob;
}
namespace fleet {
class FleetLink;
}
namespace remote {
class LanExchange;
}

// What the host attached: `owner` keeps the services alive; the rest point into it.
struct AttachedUnitServices {
    std::shared_ptr<void> owner;
    mail::AlertMailJob* mail = nullptr;
    remote::LanExchange* lan = nullptr;
    const fleet::FleetLink* fleet = nullptr;
};

// Attaches the unit's services to the engine (its ServiceHost).
using ServiceAttacher =
    std::function<AttachedUnitServices(ServiceHost& host, const AppSettings& settings)>;

struct EngineDependencies {
    const AppSettings& settings;
    EcAccess& ec;
    Clock& clock;
    platform::PowerOff& powerOff;
    SoundFactory sound;
    Sleeper buzzerSleeper = RealSleep;
    // Without one, the engine makes a plain mail job and a switched-off LAN exchange of its own
    // (no fleet link).
    ServiceAttacher attach = {};
};

class DesktopEngine final : public QObject, public ServiceHost {
    Q_OBJECT

  public:
    explicit DesktopEngine(EngineDependencies deps);
    // Runs the stop hooks (fleet offline status, bounded), then stops the monitor's buzzer.
    ~DesktopEngine() override;
    DesktopEngine(const DesktopEngine&) = delete;
    DesktopEngine& operator=(const DesktopEngine&) = delete;

    // Opens the library, fetches the versions, resets the packs and starts the timers; once.
    void Start();
    bool Started() const { return started_; }
    // The unit's own address, as the LAN exchange found it.
    std::string AddressText() const;

    mail::AlertMailJob& Mail() { return *mail_; }
    remote::LanExchange& Lan() { return *lan_; }
    const fleet::FleetLink* Fleet() const { return fleet_; }
    Scheduler& Timers() { return scheduler_; }

    // ServiceHost
    void AddPeriodicTask(std::chrono::milliseconds period, std::function<void()> task) override;
    void AddStopHook(std::function<void()> hook) override;
    void Log(const std::string& line) override;
    BatteryMonitor& Monitor() override { return monitor_; }
    PowerEventFanOut& Events() override { return events_; }

  private:
    void OnTimer();
    void Arm(std::int64_t dueMs);

    EngineDependencies deps_;
    QTimer timer_;
    Scheduler scheduler_;
    SystemLogSink systemLog_;
    PowerEventFanOut events_;
    BatteryMonitor monitor_;
    std::vector<Scheduler::TimerId> tasks_;
    std::vector<std::function<void()>> stopHooks_;
    std::shared_ptr<void> servicesOwner_;
    std::unique_ptr<remote::LanExchange> ownLan_;
    std::unique_ptr<mail::AlertMailJob> ownMail_;
    mail::AlertMailJob* mail_ = nullptr;
    remote::LanExchange* lan_ = nullptr;
    const fleet::FleetLink* fleet_ = nullptr;
    bool started_ = false;
};

}  // namespace tesl
