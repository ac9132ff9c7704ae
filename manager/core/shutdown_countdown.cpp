#include "manager/core/shutdown_countdown.h"

#include "platform/debug_trace.h"

namespace tesl {
namespace {

std::string SecondsLeftText(std::int32_t remaining) {
    return std::to_string(remaining) + " s left";
}

}  // namespace

std::string CountdownText(std::int32_t remaining) {
    return "Shutdown Countdown   " + std::to_string(remaining);
}

std::string LowPowerShutdownText(std::int32_t showDownValue) {
    return "Low Power ShutDown (< " + std::to_string(showDownValue) + " %)";
}

void ShutdownCountdown::Open() {
    open_ = true;
    startTime_ = clock_.NowSeconds();
    remaining_ = kCountdownSeconds;
    powerOffRequested_ = false;
    outcome_.reset();
    outcomeRaised_ = false;
    events_.Raise(PowerEvent::CountdownOpened,
                  "total " + std::to_string(snapshot_.totalPercent) + " %");
}

CountdownTick ShutdownCountdown::Tick(int timerId) {
    if (!open_ || timerId != kCountdownTimerId)
        return CountdownTick::NotOpen;
    RaiseOutcome();
    if (snapshot_.externalPower) {
        // External power is back: close without powering off, even when the time is up.
        events_.Raise(PowerEvent::CountdownClosedByMains, SecondsLeftText(remaining_));
        Close();
        return CountdownTick::ClosedByExternalPower;
    }
    const std::int64_t elapsed = clock_.NowSeconds() - startTime_;
    // A clock set back shows the full count rather than more than 30; a tick that comes late
    // (the loop was held up past the end) shows 0, never the count of an earlier tick while
    // the power-off is asked for.
    if (elapsed < 0) {
        remaining_ = kCountdownSeconds;
    } else {
        remaining_ = static_cast<std::int32_t>(
            elapsed < kCountdownSeconds ? kCountdownSeconds - elapsed : 0);
    }
    if (elapsed >= kCountdownSeconds) {
        if (!powerOffRequested_) {
            powerOffRequested_ = true;
            events_.Raise(PowerEvent::PowerOffRequested, {});
        }
        if (!outcome_)
            RequestPowerOff();
        RaiseOutcome();
    }
    return CountdownTick::Counting;
}

void ShutdownCountdown::RequestPowerOff() {
    auto outcome = std::make_shared<PowerOffOutcome>();
    outcome_ = outcome;
    // The request's thread only stores the result; the next tick raises it on this thread.
    const bool started = powerOff_.RequestPowerOff([outcome](const platform::PowerOffResult& r) {
        std::lock_guard lock(outcome->mutex);
        outcome->state = r.accepted ? PowerOffState::Accepted : PowerOffState::Failed;
        outcome->detail = r.detail;
    });
    if (!started) {
        // Nothing ran: the machine must still go down, so the next tick asks again.
        outcome_.reset();
        platform::DebugTrace("countdown: the power-off request could not be started; retrying");
    }
}

void ShutdownCountdown::RaiseOutcome() {
    if (outcomeRaised_ || !outcome_)
        return;
    PowerOffState state = PowerOffState::Pending;
    std::string detail;
    {
        std::lock_guard lock(outcome_->mutex);
        state = outcome_->state;
        detail = outcome_->detail;
    }
    if (state == PowerOffState::Pending)
        return;
    outcomeRaised_ = true;
    events_.Raise(state == PowerOffState::Accepted ? PowerEvent::PowerOffAccepted
                                                   : PowerEvent::PowerOffFailed,
                  detail);
}

PowerOffState ShutdownCountdown::GetPowerOffState() const {
    if (!powerOffRequested_)
        return PowerOffState::NotRequested;
    if (!outcome_)
        return PowerOffState::Pending;
    std::lock_guard lock(outcome_->mutex);
    return outcome_->state;
}

std::string ShutdownCountdown::PowerOffFailure() const {
    if (!outcome_)
        return {};
    std::lock_guard lock(outcome_->mutex);
    return outcome_->state == PowerOffState::Failed ? outcome_->detail : std::string();
}

void ShutdownCountdown::Cancel() {
    if (!open_)
        return;
    RaiseOutcome();
    events_.Raise(PowerEvent::CountdownCancelled, SecondsLeftText(remaining_));
    Close();
}

void ShutdownCountdown::Close() {
    open_ = false;
    if (onClosed_)
        onClosed_();
}

}  // namespace tesl
