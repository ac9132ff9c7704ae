// The logic of the low-charge shutdown countdown, shared by the countdown window and the
// headless runner: 30 seconds after it opens the machine is powered off, unless the user
// cancels it or external power comes on first.
//
// The host calls Open(), then Tick() from a 500 ms timer while it is open, Cancel() on the
// user's cancel. The closed callback tells the host (and through it the monitor cycle) that it
// has closed.
//
// The power-off request runs on a thread of its own and its result arrives later: the host
// shows GetPowerOffState() (a failure with PowerOffFailure()) on its next tick. A failed
// request is not repeated; the count stays at 0 until the countdown is cancelled or mains
// come back. A request that could not be started at all (no thread) is tried again on the
// next tick. Every step is raised as a power event: opened, cancelled, closed by mains,
// power-off requested, and the request's result, which the request's thread only stores: the
// next tick raises it on the host's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "manager/core/battery_snapshot.h"
#include "manager/core/clock.h"
#include "manager/core/power_events.h"
#include "platform/power_off.h"

namespace tesl {

inline constexpr int kCountdownTimerId = 122345;
inline constexpr std::chrono::milliseconds kCountdownPeriod{500};
inline constexpr std::int32_t kCountdownSeconds = 30;

enum class PowerOffState {
    NotRequested,  // the time is not up yet
    Pending,       // requested; no result yet
    Accepted,      // a power-off command accepted it: the machine is going down
    Failed,        // every power-off command failed: the machine stays up
};

// What the countdown shows beside the count when the power-off failed.
inline constexpr const char kPowerOffFailedText[] = "Power-off failed";

enum class CountdownTick {
    NotOpen,                // nothing to do
    Counting,               // still open; repaint
    ClosedByExternalPower,  // external power came on; the countdown has closed
};

// The two lines the countdown shows: "Shutdown Countdown   N" and
// "Low Power ShutDown (< N %)".
std::string CountdownText(std::int32_t remaining);
std::string LowPowerShutdownText(std::int32_t showDownValue);

class ShutdownCountdown {
  public:
    ShutdownCountdown(const BatterySnapshot& snapshot, Clock& clock, platform::PowerOff& powerOff,
                      PowerEventSink& events = NoPowerEvents())
        : snapshot_(snapshot), clock_(clock), powerOff_(powerOff), events_(events) {}

    void SetOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

    void Open();
    CountdownTick Tick(int timerId);
    void Cancel();

    bool IsOpen() const { return open_; }
    std::int32_t Remaining() const { return remaining_; }
    // True once the time was up and the power-off was asked for.
    bool PowerOffRequested() const { return powerOffRequested_; }
    PowerOffState GetPowerOffState() const;
    // What failed, e.g. "systemctl poweroff: exit status 1; shutdown -h now: cannot start:
    // No such file or directory"; empty unless the state is Failed.
    std::string PowerOffFailure() const;

  private:
    // The result of one request, written by the request's thread.
    struct PowerOffOutcome {
        mutable std::mutex mutex;
        PowerOffState state = PowerOffState::Pending;
        std::string detail;
    };

    void RequestPowerOff();
    // Raises the request's result once it has arrived.
    void RaiseOutcome();
    void Close();

    const BatterySnapshot& snapshot_;
    Clock& clock_;
    platform::PowerOff& powerOff_;
    PowerEventSink& events_;
    bool outcomeRaised_ = false;
    std::function<void()> onClosed_;
    bool open_ = false;
    std::int64_t startTime_ = 0;
    std::int32_t remaining_ = kCountdownSeconds;
    bool powerOffRequested_ = false;
    // Set while a request runs or has answered; shared with the request's thread, which may
    // outlive this object.
    std::shared_ptr<PowerOffOutcome> outcome_;
};

}  // namespace tesl
