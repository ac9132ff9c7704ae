// The timers of one event loop, as plain data: the battery monitor's cycle and countdown
// timers and the unit services' periodic tasks live here, and the loop that hosts them (the
// headless runner's signal wait, or the desktop program's Qt event loop) asks RunDue() what is
// due and sleeps until the time it returns. Nothing wakes the loop while no timer is due.
//
// The scheduler has no clock of its own: the loop passes the monotonic time in milliseconds,
// so tests step through minutes at once. Everything runs on the loop's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace tesl {

class Scheduler {
  public:
    using TimerId = int;
    static constexpr std::int64_t kNothingDue = INT64_MAX;

    // A timer of the given period, stopped until Start().
    TimerId Add(std::chrono::milliseconds period, std::function<void()> fire);
    // Runs the timer every period from `nowMs` on (first at nowMs + period).
    void Start(TimerId id, std::int64_t nowMs);
    // Starts it from the time of the last RunDue() (or Start) of the loop.
    void Start(TimerId id) { Start(id, nowMs_); }
    void Stop(TimerId id);
    bool Active(TimerId id) const;

    // Fires every timer due at nowMs, once each, in the order they were added; returns when the
    // next one is due (kNothingDue when none runs). A late loop fires a timer once and keeps
    // its rhythm from now on, rather than firing it in a burst.
    std::int64_t RunDue(std::int64_t nowMs);
    // When the next timer is due, without firing anything.
    std::int64_t NextDue() const;
    std::int64_t NowMs() const { return nowMs_; }

    // Told whenever a timer starts, so that a loop asleep until a later time wakes to ask again.
    void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  private:
    struct Timer {
        TimerId id;
        std::chrono::milliseconds period;
        std::int64_t nextDueMs;
        bool active;
        std::function<void()> fire;
    };
    Timer* Find(TimerId id);
    const Timer* Find(TimerId id) const;

    std::vector<Timer> timers_;
    std::int64_t nowMs_ = 0;
    TimerId nextId_ = 1;
    std::function<void()> onChange_;
};

}  // namespace tesl
