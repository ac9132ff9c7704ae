/*
 * Turns the monitor's callbacks into output lines and drives its timers from the caller's clock.
 * Start sets the scheduler's time, starts the monitor and then the services' tasks; FireDueTimers
 * runs what is due, and the monitor answers through the On... methods, which print through
 * PrintLine. The flags these methods share keep a lasting condition to one line. Stop ends the
 * timers first and then runs the hooks.
 */
#include "manager/host/headless_runner.h"

#include "manager/host/status_line.h"

namespace tesl {

// monitor_ is built from deps_, scheduler_ and events_, so the class must keep declaring those
// three before it: members are initialised in declaration order.
HeadlessRunner::HeadlessRunner(HeadlessDependencies deps)
    : deps_(std::move(deps)), monitor_(deps_.monitor, scheduler_, events_) {
    events_.Add(&systemLog_);
    monitor_.AddObserver(this);
}

// Stop runs while the members still exist, so the hooks can still print.
HeadlessRunner::~HeadlessRunner() {
    Stop();
    monitor_.RemoveObserver(this);
}

void HeadlessRunner::AddPeriodicTask(std::chrono::milliseconds period, std::function<void()> task) {
    // On the working ticks' deadlines where the period allows: one wake-up for both.
    const Scheduler::TimerId id = monitor_.AddPeriodicTask(period, std::move(task));
    // The id is kept so that Start can start the task and Stop can stop it.
    tasks_.push_back(id);
    // Tasks added before the start run from the start on.
    if (started_)
        scheduler_.Start(id);
}

void HeadlessRunner::AddStatusSuffix(std::function<std::string()> suffix) {
    statusSuffixes_.push_back(std::move(suffix));
}

void HeadlessRunner::AddStopHook(std::function<void()> hook) {
    stopHooks_.push_back(std::move(hook));
}

void HeadlessRunner::PrintLine(const std::string& line) {
    // print runs with the mutex held, so lines from different threads do not mix; it must not call
    // PrintLine itself, as the mutex is not recursive.
    std::lock_guard lock(printMutex_);
    if (deps_.print)
        deps_.print(line);
}

void HeadlessRunner::Start(std::int64_t nowMs) {
    started_ = true;
    scheduler_.RunDue(nowMs);  // sets the scheduler's time; nothing runs yet
    monitor_.Start();
    const BatterySnapshot& snapshot = monitor_.Snapshot();
    PrintLine("Tesl headless: driver " + snapshot.driverVersion + ", library " +
              snapshot.libraryVersion);
    for (Scheduler::TimerId id : tasks_)
        scheduler_.Start(id, nowMs);
}

std::int64_t HeadlessRunner::FireDueTimers(std::int64_t nowMs) {
    // After Stop no timer runs; the caller is just told to come back one cycle later.
    if (stopped_)
        return nowMs + kCyclePeriod.count();
    const std::int64_t next = scheduler_.RunDue(nowMs);
    // Before the start nothing is due yet; from then on the cycle's timer always runs.
    return started_ ? next : std::min(next, nowMs + kCyclePeriod.count());
}

void HeadlessRunner::OnTick(TickOutcome outcome) {
    switch (outcome) {
        case TickOutcome::Worked:
        case TickOutcome::AwaitingCountdown:
            lastTickFailed_ = false;
            PrintStatus();
            break;
        case TickOutcome::PowerReadFailed:
        case TickOutcome::PartialRead:
            // A lost EC access has said so already.
            if (!lastTickFailed_ && monitor_.Cycle().EcAccessAvailable()) {
                PrintLine(outcome == TickOutcome::PowerReadFailed
                              ? "EC status read failed; keeping the last values"
                              : "EC reads failed in part; keeping the last values");
            }
            // Set even when no line was printed, so a run of failed ticks gives at most one line
            // until a good tick clears it.
            lastTickFailed_ = true;
            break;
        case TickOutcome::Idle:
        case TickOutcome::OtherTimer:
            break;
    }
}

void HeadlessRunner::OnCountdownTick() {
    const ShutdownCountdown& countdown = monitor_.Countdown();
    // If the opening printed 30, a tick that still finds 30 prints nothing and the next one at 29
    // prints.
    if (countdown.Remaining() != lastPrintedCount_) {
        lastPrintedCount_ = countdown.Remaining();
        PrintLine(CountdownText(lastPrintedCount_));
    }
    if (countdown.PowerOffRequested() && !powerOffAnnounced_) {
        powerOffAnnounced_ = true;
        PrintLine("Power-off requested");
    }
    if (countdown.GetPowerOffState() == PowerOffState::Failed && !powerOffFailureAnnounced_) {
        powerOffFailureAnnounced_ = true;
        PrintLine(std::string(kPowerOffFailedText) + ": " + countdown.PowerOffFailure());
    }
}

void HeadlessRunner::OnCountdownClosed(CountdownEnd how) {
    if (how == CountdownEnd::ExternalPower)
        PrintLine("Shutdown countdown closed: external power is present");
}

void HeadlessRunner::PrintStatus() {
    std::string line =
        FormatStatusLine(monitor_.Snapshot(), deps_.monitor.settings, monitor_.Countdown());
    // An empty suffix adds nothing, not even its separator.
    for (const auto& suffix : statusSuffixes_) {
        const std::string extra = suffix();
        if (!extra.empty())
            line += " | " + extra;
    }
    PrintLine(line);
}

void HeadlessRunner::OnEcAccessChanged(bool available) {
    if (!available) {
        PrintLine(std::string(kEcAccessLostText) + "; keeping the last values");
        return;
    }
    const BatterySnapshot& snapshot = monitor_.Snapshot();
    PrintLine(std::string(kEcAccessRestoredText) + ": driver " + snapshot.driverVersion +
              ", library " + snapshot.libraryVersion);
}

void HeadlessRunner::OnCountdownOpened() {
    const ShutdownCountdown& countdown = monitor_.Countdown();
    // A new countdown announces its power-off and a failure anew, so the marks of the previous one
    // are cleared.
    lastPrintedCount_ = -1;
    powerOffAnnounced_ = false;
    powerOffFailureAnnounced_ = false;
    PrintLine(LowPowerShutdownText(deps_.monitor.settings.iShowDownValue));
    PrintLine(CountdownText(countdown.Remaining()));
    lastPrintedCount_ = countdown.Remaining();
}

void HeadlessRunner::CancelCountdown() {
    if (!monitor_.Countdown().IsOpen())
        return;
    PrintLine("Shutdown countdown cancelled");
    monitor_.CancelCountdown();
}

void HeadlessRunner::Stop() {
    if (stopped_)
        return;
    // Set before the hooks run, so a hook that calls Stop again returns at once instead of running
    // them twice.
    stopped_ = true;
    monitor_.Stop();
    for (Scheduler::TimerId id : tasks_)
        scheduler_.Stop(id);
    for (auto& hook : stopHooks_)
        hook();
}

}  // namespace tesl
