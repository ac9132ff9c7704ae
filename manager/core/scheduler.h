// The timers of one event loop, as plain data: the battery monitor's cycle and countdown
// timers and the unit services' periodic tasks live here, and the loop that hosts them (the
// headless runner's signal wait, or the desktop program's Qt event loop) asks RunDue() what is
// due and sleeps until the time it returns. Nothing wakes the loop while no timer is due.
//
// Timers that can share deadlines do: a task carried by another timer (AddCarried) has no
// deadline of its own and runs right after every n-th firing of its carrier, in the same wake-up
// of the loop (the 2-second status send on every second working tick of the monitor).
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
    // A task run after every `every`-th firing of `carrier` (counted from its own Start), on
    // the carrier's deadlines; stopped until Start(). It fires only while the carrier runs.
    TimerId AddCarried(TimerId carrier, int every, std::function<void()> fire);
    // Runs the timer every period from `nowMs` on (first at nowMs + period). A carried task
    // counts its carrier's firings from now on.
    void Start(TimerId id, std::int64_t nowMs);
    // Starts it from the time of the last RunDue() (or Start) of the loop.
    void Start(TimerId id) { Start(id, nowMs_); }
    // Runs the timer every period with its first firing at `firstDueMs` (a phase of its own,
    // e.g. half-way between another timer's deadlines).
    void StartAt(TimerId id, std::int64_t firstDueMs);
    void Stop(TimerId id);
    bool Active(TimerId id) const;

    // Fires every timer due at nowMs, once each, in the order they were added; returns when the
    // next one is due (kNothingDue when none runs). A late loop fires a timer once and keeps
    // its rhythm from now on, rather than firing it in a burst.
    std::int64_t RunDue(std::int64_t nowMs);
    // When the next timer is due, without firing anything.
    std::int64_t NextDue() const;
    // When the given timer is next due (kNothingDue while it is stopped or carried).
    std::int64_t NextDue(TimerId id) const;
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
        TimerId carrier = 0;  // non-zero: carried by that timer, no deadline of its own
        int every = 1;
        int firingsLeft = 1;  // of the carrier, until this one runs next
    };
    void RunCarried(TimerId carrier);
    Timer* Find(TimerId id);
    const Timer* Find(TimerId id) const;

    std::vector<Timer> timers_;
    std::int64_t nowMs_ = 0;
    TimerId nextId_ = 1;
    std::function<void()> onChange_;
};

}  // namespace tesl
