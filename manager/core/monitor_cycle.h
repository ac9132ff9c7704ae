// The battery monitor cycle: every second it reads the packs, updates the snapshot, checks the
// alert limits and decides about the buzzer, the main window's pop-up, the shutdown countdown
// and the alert mail.
//
// The battery monitor drives it: StartMonitor() once, then MonitorTick() from a 500 ms timer
// (the work runs on every second tick). A working tick's EC reads run as one job of the EC
// access (ReadTick); their result is applied here. Opening the countdown does not block the
// tick; the monitor reports its closing with CountdownClosed(), which runs the rest of the tick
// that opened it with the snapshot as it is at that moment. Ticks that arrive while the
// countdown is open run as usual. The start and the end of a low-power episode and the loss and
// return of the EC access are raised as power events.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "manager/core/alert_mail_starter.h"
#include "manager/core/app_settings.h"
#include "manager/core/battery_readers.h"
#include "manager/core/battery_snapshot.h"
#include "manager/core/clock.h"
#include "manager/core/ec_access.h"
#include "manager/core/monitor_host.h"
#include "manager/core/power_events.h"

namespace tesl {

inline constexpr int kCycleTimerId = 12345;
inline constexpr std::chrono::milliseconds kCyclePeriod{500};
inline constexpr std::int32_t kNominalPackCapacity = 7800;
inline constexpr std::int32_t kStandbyCurrentLimit = 10;
inline constexpr std::int32_t kNameMismatchLimitA = 5;
inline constexpr std::int32_t kNameMismatchLimitBC = 10;
inline constexpr std::int64_t kMailIntervalSeconds = 6 * 60 * 60;
inline constexpr const char kCantOpenLibraryText[] = "Can't open EC dll";
inline constexpr const char kUnloadedVersionText[] = "Unload";
inline constexpr const char kEcAccessLostText[] = "EC access lost";
inline constexpr const char kEcAccessRestoredText[] = "EC access restored";
// Working ticks in a row without a complete reading that make the EC access lost.
inline constexpr int kTicksBeforeEcAccessLost = 2;

enum class TickOutcome {
    OtherTimer,         // not the cycle's timer; nothing done
    Idle,               // the in-between tick: repaint only
    PowerReadFailed,    // the status byte could not be read: repaint only
    PartialRead,        // the status byte was read, another read failed: nothing applied
    Worked,             // a full working tick
    AwaitingCountdown,  // worked up to the countdown; the rest runs on CountdownClosed()
};

// The cycle's own record between ticks: the alarm latches, the alert being gathered, the mail
// gate and the half-tick phase.
struct CycleLatches {
    bool lowPowerShown = false;    // the main window popped up in this low-power episode
    bool shutdownLatched = false;  // the countdown was opened in this episode
    bool countdownOpen = false;    // opened by the cycle and not closed yet
    bool alertPending = false;
    std::string alertText;
    bool mailGateOpen = true;
    std::int64_t mailGateTime = 0;  // seconds since 1970
    bool tickPhase = false;         // true on the working half of the 500 ms ticks
};

class MonitorCycle {
  public:
    MonitorCycle(BatterySnapshot& snapshot, const AppSettings& settings, EcAccess& ec, Clock& clock,
                 MonitorHost& host, PowerEventSink& events = NoPowerEvents());

    // The mail job starter; without one, alert mails are decided but not sent.
    void SetMailStarter(AlertMailStarter* starter) { mailStarter_ = starter; }

    // Opens the library, fetches the versions and resets the packs; then the mail gate time.
    // The host starts its 500 ms timer after this returns.
    void StartMonitor();
    TickOutcome MonitorTick(int timerId);
    // The countdown opened by a tick has closed: run that tick's mail decision and repaint.
    void CountdownClosed();

    // The countdown closed on its own (cancelled, or external power): the cycle's record of it
    // follows before CountdownClosed() runs the rest of the tick.
    void CountdownEnded() { latches_.countdownOpen = false; }

    bool AwaitingCountdownClose() const { return awaitingCountdown_; }
    const CycleLatches& Latches() const { return latches_; }
    CycleLatches& Latches() { return latches_; }
    // False from the moment a read could not reach the driver, or from the second working
    // tick in a row that could not read everything, until a tick reads everything again.
    bool EcAccessAvailable() const { return ecAccessAvailable_; }
    // Working ticks in a row that could not read everything.
    int FailedTicksInARow() const { return failedTicksInARow_; }
    BatteryReaders& Readers() { return readers_; }

  private:
    void UpdateMailGate();
    void RunPackSteps(PackId pack, const PackTickReads& reads);
    void CheckPackName(PackId pack, const std::string& name);
    void CheckAlertLimits(PackId pack, const PackTickReads& reads);
    void UpdatePackState(PackId pack);
    void UpdatePercent(PackId pack, const PackTickReads& reads);
    // The alarm decisions; false when a countdown was opened and the tick continues on its
    // closing.
    bool DecideAlarms();
    // The low-power episode, for the event log: from the first tick under "iBuzzerValue"
    // without mains to the first tick at or above it, or with mains.
    void StartLowPowerEpisode();
    void EndLowPowerEpisode(const std::string& why);
    void DecideMail();
    void AppendAlert(const char* line);
    // Tells the host, the trace and the events when the EC access is lost or back.
    void NoteEcAccess(bool available);

    BatterySnapshot& snapshot_;
    const AppSettings& settings_;
    EcAccess& ec_;
    Clock& clock_;
    MonitorHost& host_;
    PowerEventSink& events_;
    BatteryReaders readers_;
    CycleLatches latches_;
    AlertMailStarter* mailStarter_ = nullptr;
    bool awaitingCountdown_ = false;
    bool lowPowerEpisode_ = false;
    bool ecAccessAvailable_ = true;
    int failedTicksInARow_ = 0;
    TickPlan plan_;
};

// Percent of a pack from its capacities, rounded as the packs' own gauges do.
std::int32_t PackPercent(std::int32_t remainingCapacity, std::int32_t fullChargeCapacity);
// True when the full-charge capacity is below fccUnderPercent of the nominal capacity.
bool CapacityBelowLimit(std::int32_t fccUnderPercent, std::int32_t fullChargeCapacity);

}  // namespace tesl
