// The battery engine of one unit: it owns the snapshot of the unit's power, the monitor cycle,
// the low-battery buzzer, the shutdown countdown and their two timers, and tells its observers
// what changed. Both hosts build exactly one (the headless runner and the desktop program's
// application object); the pages, the countdown window, the status line, the mail job, the LAN
// sender and the fleet link observe it, and none of them owns it.
//
// It takes in what it must not decide itself: the settings, the EC access, the clock, the
// power-off request, the sound output, the sink of its power events and the scheduler of the
// event loop it runs on. Everything here runs on that loop's thread, but the buzzer's thread and
// the power-off request's thread, which only touch their own objects.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "manager/core/alert_mail_starter.h"
#include "manager/core/app_settings.h"
#include "manager/core/battery_snapshot.h"
#include "manager/core/buzzer.h"
#include "manager/core/clock.h"
#include "manager/core/ec_access.h"
#include "manager/core/monitor_cycle.h"
#include "manager/core/monitor_host.h"
#include "manager/core/power_events.h"
#include "manager/core/scheduler.h"
#include "manager/core/shutdown_countdown.h"
#include "platform/power_off.h"

namespace tesl {

class BatteryMonitor;

// The working ticks' period: every second of the cycle's 500 ms rhythm.
inline constexpr std::chrono::milliseconds kWorkingTickPeriod = 2 * kCyclePeriod;

// How the shutdown countdown ended.
enum class CountdownEnd { Cancelled, ExternalPower };

// What a host, a window or a service hears from the monitor, on the loop's thread. Every call
// returns at once; an observer never calls back into the monitor from OnTick.
class MonitorObserver {
  public:
    virtual ~MonitorObserver() = default;
    // After every tick of the cycle: Worked and AwaitingCountdown carry new readings,
    // PowerReadFailed and PartialRead a working tick that could not read; Idle is the
    // in-between half tick (the page's blink), heard only while SetHalfTicks(true) holds.
    virtual void OnTick(TickOutcome outcome) { static_cast<void>(outcome); }
    virtual void OnEcAccessChanged(bool available) { static_cast<void>(available); }
    // A low-power episode began: show the operator the main window (once per episode).
    virtual void OnLowPowerPopUp() {}
    virtual void OnCountdownOpened() {}
    // Every tick of the open countdown (the count, the power-off's state).
    virtual void OnCountdownTick() {}
    virtual void OnCountdownClosed(CountdownEnd how) { static_cast<void>(how); }
};

struct MonitorDependencies {
    const AppSettings& settings;
    EcAccess& ec;
    Clock& clock;
    platform::PowerOff& powerOff;
    SoundFactory sound;
    Sleeper buzzerSleeper = RealSleep;
};

class BatteryMonitor final : private MonitorHost {
  public:
    BatteryMonitor(MonitorDependencies deps, Scheduler& scheduler, PowerEventSink& events);
    // Stops the buzzer, waiting for its thread's current round.
    ~BatteryMonitor() override;
    BatteryMonitor(const BatteryMonitor&) = delete;
    BatteryMonitor& operator=(const BatteryMonitor&) = delete;

    void AddObserver(MonitorObserver* observer);
    void RemoveObserver(MonitorObserver* observer);
    // The alert mail job; without one, alert mails are decided but not sent.
    void SetMailStarter(AlertMailStarter* starter) { cycle_.SetMailStarter(starter); }

    // Opens the library ("Can't open EC dll" when it cannot), fetches the versions, resets the
    // packs, then starts the cycle's timer on the scheduler. With firstTickNow the first
    // working tick runs at once, so that a window shown next draws readings, not an empty unit.
    void Start(bool firstTickNow = false);
    // The operator's cancel of an open countdown; nothing when none is open.
    void CancelCountdown();
    // The "iBuzzerSwitch" value; a sounding buzzer takes it on its next round.
    void SetBuzzerSwitch(std::int32_t value) { buzzer_.SetBuzzerSwitch(value); }
    // Ends the buzzer for good and stops its timers; idempotent.
    void Stop();

    // Whether the in-between half ticks run (a view that blinks with TickPhase() shows):
    // each half-way between two working ticks. Off, TickPhase() stays on its working half.
    void SetHalfTicks(bool wanted);
    bool HalfTicks() const { return halfTicksWanted_; }
    // A host's task every `period` on the monitor's scheduler, stopped until the host starts
    // it (Scheduler::Start): a whole number of seconds runs on the working ticks' deadlines,
    // any other period on a timer of its own.
    Scheduler::TimerId AddPeriodicTask(std::chrono::milliseconds period,
                                       std::function<void()> task);

    const BatterySnapshot& Snapshot() const { return snapshot_; }
    const AppSettings& Settings() const { return deps_.settings; }
    const MonitorCycle& Cycle() const { return cycle_; }
    const ShutdownCountdown& Countdown() const { return countdown_; }
    const Buzzer& GetBuzzer() const { return buzzer_; }
    // True on the working half of the cycle's ticks (the page blinks with it).
    bool TickPhase() const { return cycle_.Latches().tickPhase; }
    // Working ticks of the cycle so far (for hosts and tests that wait for the next one).
    int WorkingTicks() const { return workingTicks_; }
    EcLink Link() const;
    // The clock's time (seconds since 1970) of the first of the failed working ticks in a row.
    std::int64_t NotRespondingSince() const { return firstFailedAt_; }

  private:
    // MonitorHost
    void SoundBuzzer(bool lowPower) override;
    void OpenCountdown() override;
    void PopUpMainWindow() override;
    void Repaint() override {}
    void EcAccessChanged(bool available) override;

    void FireCycleTimer();
    void FireHalfTick();
    void StartHalfTicks();
    void FireCountdownTimer();
    void CountdownClosedBy(CountdownEnd how);
    template <typename Call>
    void Tell(Call call);

    MonitorDependencies deps_;
    Scheduler& scheduler_;
    PowerEventSink& events_;
    BatterySnapshot snapshot_;
    MonitorCycle cycle_;
    Buzzer buzzer_;
    ShutdownCountdown countdown_;
    Scheduler::TimerId cycleTimer_;
    Scheduler::TimerId halfTickTimer_;
    Scheduler::TimerId countdownTimer_;
    std::vector<MonitorObserver*> observers_;
    CountdownEnd closing_ = CountdownEnd::Cancelled;
    int workingTicks_ = 0;
    std::int64_t firstFailedAt_ = 0;
    std::int64_t lastWorkingTickMs_ = -1;
    bool halfTicksWanted_ = false;
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace tesl
