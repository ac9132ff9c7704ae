// The logic of the low-charge shutdown countdown, shared by the countdown window and the
// headless runner: 30 seconds after it opens the machine is powered off, unless the user
// cancels it or external power comes on first.
//
// The host calls Open(), then Tick() from a 500 ms timer while it is open, Cancel() on the
// user's cancel. The closed callback tells the host (and through it the monitor cycle) that it
// has closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "manager/core/battery_snapshot.h"
#include "manager/core/clock.h"
#include "platform/power_off.h"

namespace tesl {

inline constexpr int kCountdownTimerId = 122345;
inline constexpr std::chrono::milliseconds kCountdownPeriod{500};
inline constexpr std::int32_t kCountdownSeconds = 30;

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
    ShutdownCountdown(BatterySnapshot& snapshot, Clock& clock, platform::PowerOff& powerOff)
        : snapshot_(snapshot), clock_(clock), powerOff_(powerOff) {}

    void SetOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

    void Open();
    CountdownTick Tick(int timerId);
    void Cancel();

    bool IsOpen() const { return open_; }
    std::int32_t Remaining() const { return remaining_; }
    bool PowerOffRequested() const { return powerOffRequested_; }

  private:
    void Close();

    BatterySnapshot& snapshot_;
    Clock& clock_;
    platform::PowerOff& powerOff_;
    std::function<void()> onClosed_;
    bool open_ = false;
    std::int64_t startTime_ = 0;
    std::int32_t remaining_ = kCountdownSeconds;
    bool powerOffRequested_ = false;
};

}  // namespace tesl
