// The headless host of the battery monitor, for units without a desktop session: it builds the
// unit's one BatteryMonitor on its own scheduler, prints one status line per working tick, the
// countdown once a second and a failed power-off once, and writes the power events to the
// system log and the status output.
//
// The runner has no clock of its own: the loop that drives it passes the monotonic time in
// milliseconds to FireDueTimers(), so tests step through minutes of countdown at once.
//
// The unit services (unit_services.h) attach to it: AddPeriodicTask() (the 2-second status
// send), AddStatusSuffix() (the peers heard), AddStopHook() (stopping a receiver thread) and
// Events() (the fleet link's sink). PrintLine() is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "manager/core/app_settings.h"
#include "manager/core/battery_monitor.h"
#include "manager/core/battery_snapshot.h"
#include "manager/core/buzzer.h"
#include "manager/core/clock.h"
#include "manager/core/ec_access.h"
#include "manager/core/power_events.h"
#include "manager/core/scheduler.h"
#include "manager/core/service_host.h"
#include "platform/power_off.h"

namespace tesl {

struct HeadlessDependencies {
    const AppSettings& settings;
    EcAccess& ec;
    Clock& clock;
    platform::PowerOff& powerOff;
    SoundFactory sound;
    Sleeper buzzerSleeper = RealSleep;
    std::function<void(const std::string&)> print;  // writes one line
};

class HeadlessRunner final : public ServiceHost, private MonitorObserver {
  public:
    explicit HeadlessRunner(HeadlessDependencies deps);
    ~HeadlessRunner() override;
    HeadlessRunner(const HeadlessRunner&) = delete;
    HeadlessRunner& operator=(const HeadlessRunner&) = delete;

    void SetMailStarter(AlertMailStarter* starter) { monitor_.SetMailStarter(starter); }
    void PrintLine(const std::string& line);

    // ServiceHost
    void AddPeriodicTask(std::chrono::milliseconds period, std::function<void()> task) override;
    void AddStatusSuffix(std::function<std::string()> suffix) override;
    void AddStopHook(std::function<void()> hook) override;
    void Log(const std::string& line) override { PrintLine(line); }
    BatteryMonitor& Monitor() override { return monitor_; }
    PowerEventFanOut& Events() override { return events_; }

    // Starts the monitor and its timer at the given monotonic time.
    void Start(std::int64_t nowMs);
    // Runs every timer due at nowMs; returns when the next one is due.
    std::int64_t FireDueTimers(std::int64_t nowMs);
    // The operator's cancel of an open countdown.
    void CancelCountdown();
    // Stops the buzzer (waiting for its thread) and runs the stop hooks; idempotent.
    void Stop();

    Scheduler& Timers() { return scheduler_; }
    const BatterySnapshot& Snapshot() const { return monitor_.Snapshot(); }
    const MonitorCycle& Cycle() const { return monitor_.Cycle(); }
    const ShutdownCountdown& Countdown() const { return monitor_.Countdown(); }

  private:
    // MonitorObserver
    void OnTick(TickOutcome outcome) override;
    void OnEcAccessChanged(bool available) override;
    void OnCountdownOpened() override;
    void OnCountdownTick() override;
    void OnCountdownClosed(CountdownEnd how) override;

    void PrintStatus();

    HeadlessDependencies deps_;
    Scheduler scheduler_;
    SystemLogSink systemLog_;
    PowerEventFanOut events_;
    BatteryMonitor monitor_;
    std::vector<std::function<std::string()>> statusSuffixes_;
    std::vector<std::function<void()>> stopHooks_;
    std::vector<Scheduler::TimerId> tasks_;
    std::mutex printMutex_;
    std::int32_t lastPrintedCount_ = -1;
    bool lastTickFailed_ = false;
    bool powerOffAnnounced_ = false;
    bool powerOffFailureAnnounced_ = false;
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace tesl
