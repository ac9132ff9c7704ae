/*
 * Drives the battery monitor without a display: the caller's loop hands the time to
 * FireDueTimers(), which fires the due entries of one timer list. The cycle timer runs a monitor
 * tick and prints its result; a tick that finds the charge too low calls back into
 * OpenCountdown(), which switches on the countdown timer. When the countdown closes, its callback
 * switches that timer off and lets the cycle finish the interrupted tick. Start() must run before
 * the first FireDueTimers(), since it activates the cycle timer. The cycle, the buzzer and the
 * countdown share one snapshot.
 */
#include "manager/core/headless/headless_runner.h"

#include "manager/core/headless/status_line.h"

namespace tesl {
namespace {

// Start() tells added tasks from the built-in timers by this bound, so a built-in timer id must
// stay below it.
constexpr int kFirstTaskId = 1000000;

}  // namespace

// The later members keep references into deps_ and snapshot_, so those two must stay declared
// ahead of them in the class.
HeadlessRunner::HeadlessRunner(HeadlessDependencies deps)
    : deps_(std::move(deps)),
      cycle_(snapshot_, deps_.settings, deps_.ec, deps_.clock, *this),
      buzzer_(snapshot_, deps_.settings.iBuzzerSwitch, deps_.sound, deps_.buzzerSleeper),
      countdown_(snapshot_, deps_.clock, deps_.powerOff) {
    timers_.push_back({kCycleTimerId, kCyclePeriod, 0, false, [this] { FireCycleTimer(); }});
    timers_.push_back(
        {kCountdownTimerId, kCountdownPeriod, 0, false, [this] { FireCountdownTimer(); }});
    // The timer goes off first; CountdownClosed() then runs the mail decision and the repaint that
    // the opening tick left undone.
    countdown_.SetOnClosed([this] {
        TimerById(kCountdownTimerId).active = false;
        cycle_.CountdownClosed();
    });
    nextTaskId_ = kFirstTaskId;
}

HeadlessRunner::~HeadlessRunner() {
    Stop();
}

// Before Start() nowMs_ is still 0, so the due time set here is provisional and Start() sets it
// again.
void HeadlessRunner::AddPeriodicTask(std::chrono::milliseconds period, std::function<void()> task) {
    timers_.push_back({nextTaskId_++, period, nowMs_ + period.count(), true, std::move(task)});
}

void HeadlessRunner::AddStatusSuffix(std::function<std::string()> suffix) {
    statusSuffixes_.push_back(std::move(suffix));
}

void HeadlessRunner::AddStopHook(std::function<void()> hook) {
    stopHooks_.push_back(std::move(hook));
}

// The lock is held while deps_.print runs, so that callback must not call PrintLine() itself: the
// mutex is not recursive.
void HeadlessRunner::PrintLine(const std::string& line) {
    std::lock_guard lock(printMutex_);
    if (deps_.print)
        deps_.print(line);
}

void HeadlessRunner::Start(std::int64_t nowMs) {
    nowMs_ = nowMs;
    // Comes before the banner because it fills in the versions printed there. A failed open prints
    // its own line first, through EcAccessChanged().
    cycle_.StartMonitor();
    PrintLine("Tesl headless: driver " + snapshot_.driverVersion + ", library " +
              snapshot_.libraryVersion);
    Timer& cycleTimer = TimerById(kCycleTimerId);
    cycleTimer.active = true;
    cycleTimer.nextDueMs = nowMs + kCyclePeriod.count();
    for (Timer& timer : timers_) {
        if (timer.id >= kFirstTaskId)
            timer.nextDueMs = nowMs + timer.period.count();
    }
}

std::int64_t HeadlessRunner::FireDueTimers(std::int64_t nowMs) {
    // Kept for OpenCountdown(), which runs inside a tick and counts its first period from this
    // same time.
    nowMs_ = nowMs;
    // Index loop: a timer may activate another (the cycle opens the countdown).
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        if (!timers_[i].active || timers_[i].nextDueMs > nowMs || stopped_)
            continue;
        // A late loop fires once and keeps the rhythm from now on, rather than in a burst.
        timers_[i].nextDueMs += timers_[i].period.count();
        // With a period of 500, a timer due at 1000 and fired at 1200 is next due at 1500; fired
        // at 2300, it skips to 2800.
        if (timers_[i].nextDueMs <= nowMs)
            timers_[i].nextDueMs = nowMs + timers_[i].period.count();
        // Called through a copy, because a callback that adds a task can reallocate timers_ and
        // destroy the function while it runs.
        auto fire = timers_[i].fire;
        fire();
    }
    // The wait is capped at one cycle period, even when no active timer is due that soon.
    std::int64_t next = nowMs + kCyclePeriod.count();
    for (const Timer& timer : timers_) {
        if (timer.active && timer.nextDueMs < next)
            next = timer.nextDueMs;
    }
    return next;
}

void HeadlessRunner::FireCycleTimer() {
    const TickOutcome outcome = cycle_.MonitorTick(kCycleTimerId);
    switch (outcome) {
        case TickOutcome::Worked:
        case TickOutcome::AwaitingCountdown:
            lastTickFailed_ = false;
            PrintStatus();
            break;
        case TickOutcome::PowerReadFailed:
            // A lost EC access has said so already.
            if (!lastTickFailed_ && cycle_.EcAccessAvailable())
                PrintLine("EC status read failed; keeping the last values");
            lastTickFailed_ = true;
            break;
        // lastTickFailed_ stays as it is here, so the idle ticks between failed working ticks do
        // not make the message repeat.
        case TickOutcome::Idle:
        case TickOutcome::OtherTimer:
            break;
    }
}

void HeadlessRunner::FireCountdownTimer() {
    const CountdownTick tick = countdown_.Tick(kCountdownTimerId);
    if (tick == CountdownTick::ClosedByExternalPower) {
        PrintLine("Shutdown countdown closed: external power is present");
        return;
    }
    if (tick != CountdownTick::Counting)
        return;
    // The countdown may tick more often than its number changes; a line is printed only for a new
    // number.
    if (countdown_.Remaining() != lastPrintedCount_) {
        lastPrintedCount_ = countdown_.Remaining();
        PrintLine(CountdownText(lastPrintedCount_));
    }
    if (countdown_.PowerOffRequested() && !powerOffAnnounced_) {
        powerOffAnnounced_ = true;
        PrintLine("Power-off requested");
    }
    if (countdown_.GetPowerOffState() == PowerOffState::Failed && !powerOffFailureAnnounced_) {
        powerOffFailureAnnounced_ = true;
        PrintLine(std::string(kPowerOffFailedText) + ": " + countdown_.PowerOffFailure());
    }
}

void HeadlessRunner::PrintStatus() {
    std::string line = FormatStatusLine(snapshot_, deps_.settings, countdown_);
    // Suffixes run before PrintLine() takes its lock, so they may print lines of their own. An
    // empty one adds no separator.
    for (const auto& suffix : statusSuffixes_) {
        const std::string extra = suffix();
        if (!extra.empty())
            line += " | " + extra;
    }
    PrintLine(line);
}

void HeadlessRunner::EcAccessChanged(bool available) {
    if (!available) {
        PrintLine(std::string(kEcAccessLostText) + "; keeping the last values");
        return;
    }
    PrintLine(std::string(kEcAccessRestoredText) + ": driver " + snapshot_.driverVersion +
              ", library " + snapshot_.libraryVersion);
}

void HeadlessRunner::StartBuzzer() {
    buzzer_.Start();
}

void HeadlessRunner::OpenCountdown() {
    countdown_.Open();
    lastPrintedCount_ = -1;
    powerOffAnnounced_ = false;
    powerOffFailureAnnounced_ = false;
    PrintLine(LowPowerShutdownText(deps_.settings.iShowDownValue));
    PrintLine(CountdownText(countdown_.Remaining()));
    // The opening number is already printed, so the first tick that still shows it stays silent.
    lastPrintedCount_ = countdown_.Remaining();
    Timer& timer = TimerById(kCountdownTimerId);
    timer.active = true;
    timer.nextDueMs = nowMs_ + kCountdownPeriod.count();
}

void HeadlessRunner::CancelCountdown() {
    if (!countdown_.IsOpen())
        return;
    PrintLine("Shutdown countdown cancelled");
    countdown_.Cancel();
}

void HeadlessRunner::Stop() {
    if (stopped_)
        return;
    // Set before the hooks run, so a Stop() called from a hook returns at once and FireDueTimers()
    // fires nothing more.
    stopped_ = true;
    buzzer_.StopBuzzer();
    for (auto& hook : stopHooks_)
        hook();
}

// The reference points into timers_ and is invalid after the next AddPeriodicTask(). An unknown id
// yields the first entry, the cycle timer.
HeadlessRunner::Timer& HeadlessRunner::TimerById(int id) {
    for (Timer& timer : timers_) {
        if (timer.id == id)
            return timer;
    }
    return timers_.front();
}

}  // namespace tesl
