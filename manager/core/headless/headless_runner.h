// The headless host of the monitor cycle, for units without a desktop session: it runs the
// cycle on its 500 ms timer, the buzzer and the shutdown countdown, and prints one status line
// per working tick and the countdown once a second, and a failed power-off once.
//
// The runner has no clock of its own: the loop that drives it passes the monotonic time in
// milliseconds to FireDueTimers(), so tests step through minutes of countdown at once.
//
// Extension points for the mail and LAN subsystems: SetMailStarter(), AddPeriodicTask() (e.g.
// the 2-second status send), AddStatusSuffix() (e.g. the peers heard) and AddStopHook() (e.g.
// stopping a receiver thread). PrintLine() is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "manager/core/alert_mail_starter.h"
#include "manager/core/app_settings.h"
#include "manager/core/battery_snapshot.h"
#include "manager/core/buzzer.h"
#include "manager/core/clock.h"
#include "manager/core/ec_access.h"
#include "manager/core/monitor_cycle.h"
#include "manager/core/monitor_host.h"
#include "manager/core/shutdown_countdown.h"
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

class HeadlessRunner final : public MonitorHost {
  public:
    explicit HeadlessRunner(HeadlessDependencies deps);
    ~HeadlessRunner() override;
    HeadlessRunner(const HeadlessRunner&) = delete;
    HeadlessRunner& operator=(const HeadlessRunner&) = delete;

    void SetMailStarter(AlertMailStarter* starter) { cycle_.SetMailStarter(starter); }
    void AddPeriodicTask(std::chrono::milliseconds period, std::function<void()> task);
    void AddStatusSuffix(std::function<std::string()> suffix);
    void AddStopHook(std::function<void()> hook);
    void PrintLine(const std::string& line);

    // Starts the monitor and its timer at the given monotonic time.
    void Start(std::int64_t nowMs);
    // Runs every timer due at nowMs; returns when the next one is due.
    std::int64_t FireDueTimers(std::int64_t nowMs);
    // The operator's cancel of an open countdown.
    void CancelCountdown();
    // Stops the buzzer (waiting for its thread) and runs the stop hooks; idempotent.
    void Stop();

    BatterySnapshot& Snapshot() { return snapshot_; }
    const MonitorCycle& Cycle() const { return cycle_; }
    const ShutdownCountdown& Countdown() const { return countdown_; }

    // MonitorHost
    void StartBuzzer() override;
    void OpenCountdown() override;
    void Repaint() override {}
    void EcAccessChanged(bool available) override;

  private:
    struct Timer {
        int id;
        std::chrono::milliseconds period;
        std::int64_t nextDueMs;
        bool active;
        std::function<void()> fire;
    };
    void FireCycleTimer();
    void FireCountdownTimer();
    void PrintStatus();
    Timer& TimerById(int id);

    HeadlessDependencies deps_;
    BatterySnapshot snapshot_;
    MonitorCycle cycle_;
    Buzzer buzzer_;
    ShutdownCountdown countdown_;
    std::vector<Timer> timers_;
    std::vector<std::function<std::string()>> statusSuffixes_;
    std::vector<std::function<void()>> stopHooks_;
    std::mutex printMutex_;
    std::int64_t nowMs_ = 0;
    std::int32_t lastPrintedCount_ = -1;
    bool lastTickFailed_ = false;
    bool powerOffAnnounced_ = false;
    bool powerOffFailureAnnounced_ = false;
    bool stopped_ = false;
    int nextTaskId_ = 1;
};

}  // namespace tesl
