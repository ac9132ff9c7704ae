/*
 * Drives the monitor cycle, the buzzer and the shutdown countdown from scheduler timers and passes
 * their news to the observers. Start opens the cycle and arms its timer; each working tick runs
 * MonitorTick, which reaches back through the MonitorHost overrides to sound the buzzer, open the
 * countdown or report a change. The working and half ticks share the cycle's tickPhase latch, and
 * closing_ carries the reason for a countdown's end to the close handler. Stop is final, since
 * nothing clears stopped_ again.
 */
#include "manager/core/battery_monitor.h"

#include <algorithm>

namespace tesl {

// The cycle, buzzer and countdown are built from deps_ and snapshot_, so those two must stay
// declared ahead of them. The initialisers read deps_, because deps has already been moved from.
BatteryMonitor::BatteryMonitor(MonitorDependencies deps, Scheduler& scheduler,
                               PowerEventSink& events)
    : deps_(std::move(deps)),
      scheduler_(scheduler),
      events_(events),
      cycle_(snapshot_, deps_.settings, deps_.ec, deps_.clock, *this, events_),
      buzzer_(deps_.settings.iBuzzerSwitch, deps_.sound, deps_.buzzerSleeper),
      countdown_(snapshot_, deps_.clock, deps_.powerOff, events_) {
    cycleTimer_ = scheduler_.Add(kWorkingTickPeriod, [this] { FireCycleTimer(); });
    halfTickTimer_ = scheduler_.Add(kWorkingTickPeriod, [this] { FireHalfTick(); });
    countdownTimer_ = scheduler_.Add(kCountdownPeriod, [this] { FireCountdownTimer(); });
    // The timer stops before anyone is told, so no further tick is due while observers react. The
    // reason is captured by value, so each observer hears the same one even if closing_ changes
    // meanwhile.
    countdown_.SetOnClosed([this] {
        scheduler_.Stop(countdownTimer_);
        cycle_.CountdownEnded();
        Tell([how = closing_](MonitorObserver& o) { o.OnCountdownClosed(how); });
        cycle_.CountdownClosed();
    });
}

BatteryMonitor::~BatteryMonitor() {
    Stop();
}

void BatteryMonitor::AddObserver(MonitorObserver* observer) {
    if (observer != nullptr &&
        std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void BatteryMonitor::RemoveObserver(MonitorObserver* observer) {
    std::erase(observers_, observer);
}

template <typename Call>
void BatteryMonitor::Tell(Call call) {
    // A copy: an observer may remove itself (a window that closes) while it is told.
    const std::vector<MonitorObserver*> observers = observers_;
    // The second look at the live list skips an observer that an earlier one removed during this
    // round; one added during the round first hears the next call.
    for (MonitorObserver* observer : observers) {
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
            call(*observer);
    }
}

void BatteryMonitor::Start(bool firstTickNow) {
    cycle_.StartMonitor();
    started_ = true;
    if (firstTickNow) {
        scheduler_.Start(cycleTimer_);
        FireCycleTimer();
    } else {
        // The first working tick half a cycle after the start, as the 500 ms rhythm has it.
        scheduler_.StartAt(cycleTimer_, scheduler_.NowMs() + kCyclePeriod.count());
    }
    // Must follow the arming of the cycle timer, whose next deadline StartHalfTicks reads.
    if (halfTicksWanted_)
        StartHalfTicks();
}

void BatteryMonitor::SetHalfTicks(bool wanted) {
    if (wanted == halfTicksWanted_)
        return;
    // Before Start the wish is only remembered, and Start acts on it; after Stop it starts
    // nothing.
    halfTicksWanted_ = wanted;
    if (!wanted) {
        scheduler_.Stop(halfTickTimer_);
        return;
    }
    if (started_ && !stopped_)
        StartHalfTicks();
}

// Example: with a start at 10000 ms and the first working tick due at 10500, the half-way moment
// 10000 is not in the future, so the half tick moves to 11000, between the ticks at 10500 and
// 11500.
void BatteryMonitor::StartHalfTicks() {
    // Half-way between the working ticks: the next such moment after the loop's time.
    std::int64_t due = scheduler_.NextDue(cycleTimer_) - kCyclePeriod.count();
    if (due <= scheduler_.NowMs())
        due += kWorkingTickPeriod.count();
    scheduler_.StartAt(halfTickTimer_, due);
}

Scheduler::TimerId BatteryMonitor::AddPeriodicTask(std::chrono::milliseconds period,
                                                   std::function<void()> task) {
    // 3000 ms is carried by every third working tick; 1500 ms leaves a remainder and gets its own
    // timer. Zero has no remainder either, hence the separate test.
    if (period.count() > 0 && period % kWorkingTickPeriod == std::chrono::milliseconds(0))
        return scheduler_.AddCarried(cycleTimer_, static_cast<int>(period / kWorkingTickPeriod),
                                     std::move(task));
    return scheduler_.Add(period, std::move(task));
}

EcLink BatteryMonitor::Link() const {
    // Once one tick has worked, a lost EC shows as NotResponding and no longer as
    // DriverNotRunning.
    if (workingTicks_ == 0 && !cycle_.EcAccessAvailable())
        return EcLink::DriverNotRunning;
    return cycle_.FailedTicksInARow() >= kTicksBeforeEcAccessLost ? EcLink::NotResponding
                                                                  : EcLink::Live;
}

void BatteryMonitor::FireCycleTimer() {
    // Without the half ticks the phase is still on the last working half: the cycle's tick
    // turns it over to this one.
    cycle_.Latches().tickPhase = false;
    lastWorkingTickMs_ = scheduler_.NowMs();
    const TickOutcome outcome = cycle_.MonitorTick(kCycleTimerId);
    if (outcome == TickOutcome::Worked || outcome == TickOutcome::AwaitingCountdown)
        ++workingTicks_;
    else if (cycle_.FailedTicksInARow() == 1)
        firstFailedAt_ = deps_.clock.NowSeconds();  // the first of a run of failed ticks
    Tell([outcome](MonitorObserver& o) { o.OnTick(outcome); });
}

void BatteryMonitor::FireHalfTick() {
    // A loop held up past both deadlines runs this one after the working tick it precedes:
    // the working half stays shown until the next half tick.
    if (!cycle_.Latches().tickPhase || lastWorkingTickMs_ == scheduler_.NowMs())
        return;
    const TickOutcome outcome = cycle_.MonitorTick(kCycleTimerId);
    Tell([outcome](MonitorObserver& o) { o.OnTick(outcome); });
}

void BatteryMonitor::FireCountdownTimer() {
    // The close handler reads closing_, so the reason is set before Tick, which may close the
    // countdown, and put back afterwards.
    closing_ = CountdownEnd::ExternalPower;
    const CountdownTick tick = countdown_.Tick(kCountdownTimerId);
    closing_ = CountdownEnd::Cancelled;
    if (tick == CountdownTick::Counting)
        Tell([](MonitorObserver& o) { o.OnCountdownTick(); });
}

void BatteryMonitor::SoundBuzzer(bool lowPower) {
    if (!stopped_)
        buzzer_.Sound(lowPower);
}

void BatteryMonitor::OpenCountdown() {
    countdown_.Open();
    scheduler_.Start(countdownTimer_);
    Tell([](MonitorObserver& o) { o.OnCountdownOpened(); });
}

void BatteryMonitor::PopUpMainWindow() {
    Tell([](MonitorObserver& o) { o.OnLowPowerPopUp(); });
}

void BatteryMonitor::EcAccessChanged(bool available) {
    Tell([available](MonitorObserver& o) { o.OnEcAccessChanged(available); });
}

void BatteryMonitor::CancelCountdown() {
    closing_ = CountdownEnd::Cancelled;
    countdown_.Cancel();
}

void BatteryMonitor::Stop() {
    if (stopped_)
        return;
    // Set first, so SoundBuzzer starts nothing from here on and the destructor's second call
    // returns at once.
    stopped_ = true;
    scheduler_.Stop(cycleTimer_);
    scheduler_.Stop(halfTickTimer_);
    scheduler_.Stop(countdownTimer_);
    buzzer_.StopBuzzer();
}

}  // namespace tesl
