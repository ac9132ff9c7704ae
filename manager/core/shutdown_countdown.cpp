#include "manager/core/shutdown_countdown.h"

#include "platform/debug_trace.h"

namespace tesl {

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
}

CountdownTick ShutdownCountdown::Tick(int timerId) {
    if (!open_ || timerId != kCountdownTimerId)
        return CountdownTick::NotOpen;
    if (snapshot_.countdownOpen && snapshot_.externalPower) {
        // External power is back: close without powering off, even when the time is up.
        snapshot_.countdownOpen = false;
        Close();
        return CountdownTick::ClosedByExternalPower;
    }
    const std::int64_t elapsed = clock_.NowSeconds() - startTime_;
    if (elapsed <= kCountdownSeconds) {
        // A clock set back shows the full count rather than more than 30.
        remaining_ = static_cast<std::int32_t>(elapsed < 0 ? kCountdownSeconds
                                                           : kCountdownSeconds - elapsed);
    }
    if (elapsed >= kCountdownSeconds && !powerOffRequested_) {
        powerOffRequested_ = true;
        if (!powerOff_.RequestPowerOff()) {
            platform::DebugTrace("countdown: the power-off command could not be started");
        }
    }
    return CountdownTick::Counting;
}

void ShutdownCountdown::Cancel() {
    if (!open_)
        return;
    snapshot_.countdownOpen = false;
    Close();
}

void ShutdownCountdown::Close() {
    open_ = false;
    if (onClosed_)
        onClosed_();
}

}  // namespace tesl
