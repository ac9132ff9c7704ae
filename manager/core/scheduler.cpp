/*
 * Fires timers from a flat list against a time the loop passes in. RunDue moves a timer's deadline
 * on, calls it, then lets RunCarried count down the tasks attached to it. Entries are never
 * erased, so an index stays valid while a callback adds timers.
 */
#include "manager/core/scheduler.h"

#include <algorithm>

namespace tesl {

Scheduler::TimerId Scheduler::Add(std::chrono::milliseconds period, std::function<void()> fire) {
    const TimerId id = nextId_++;
    timers_.push_back({id, period, 0, false, std::move(fire)});
    return id;
}

Scheduler::TimerId Scheduler::AddCarried(TimerId carrier, int every, std::function<void()> fire) {
    const TimerId id = nextId_++;
    Timer timer{id, std::chrono::milliseconds(0), kNothingDue, false, std::move(fire)};
    timer.carrier = carrier;
    timer.every = std::max(1, every);
    timer.firingsLeft = timer.every;
    timers_.push_back(std::move(timer));
    return id;
}

void Scheduler::Start(TimerId id, std::int64_t nowMs) {
    Timer* timer = Find(id);
    if (timer == nullptr)
        return;
    if (timer->carrier != 0) {
        // Runs on its carrier's deadlines: the loop's next wake-up does not change.
        timer->active = true;
        // A restart counts afresh: with every = 2 the task runs after the carrier's second firing
        // from here.
        timer->firingsLeft = timer->every;
        return;
    }
    StartAt(id, nowMs + timer->period.count());
}

void Scheduler::StartAt(TimerId id, std::int64_t firstDueMs) {
    Timer* timer = Find(id);
    if (timer == nullptr || timer->carrier != 0)
        return;
    timer->active = true;
    timer->nextDueMs = firstDueMs;
    if (onChange_)
        onChange_();
}

void Scheduler::Stop(TimerId id) {
    // The loop is not told: at worst it wakes at the old deadline and skips this timer.
    if (Timer* timer = Find(id))
        timer->active = false;
}

bool Scheduler::Active(TimerId id) const {
    const Timer* timer = Find(id);
    return timer != nullptr && timer->active;
}

std::int64_t Scheduler::RunDue(std::int64_t nowMs) {
    nowMs_ = nowMs;
    // Index loop: a timer may add or start another (the cycle opens the countdown).
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        if (!timers_[i].active || timers_[i].carrier != 0 || timers_[i].nextDueMs > nowMs)
            continue;
        // Moved on before the call, so that a callback that restarts its own timer has the last
        // word. With a period of 1000 and a deadline of 5000, a call at 5300 gives 6000; a call at
        // 7200 finds 6000 already past and gives 8200.
        timers_[i].nextDueMs += timers_[i].period.count();
        if (timers_[i].nextDueMs <= nowMs)
            timers_[i].nextDueMs = nowMs + timers_[i].period.count();
        const TimerId id = timers_[i].id;
        // Called through a copy, because a callback that adds a timer can make the vector move its
        // entries.
        auto fire = timers_[i].fire;
        fire();
        RunCarried(id);
    }
    return NextDue();
}

void Scheduler::RunCarried(TimerId carrier) {
    // The carrier may have been stopped by its own firing (the monitor's stop): then its tasks
    // stop with it.
    if (!Active(carrier))
        return;
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        // The count goes down last, only for a running task of this carrier: from 2 it goes to 1
        // and waits, then to 0 and runs.
        if (!timers_[i].active || timers_[i].carrier != carrier || --timers_[i].firingsLeft > 0)
            continue;
        timers_[i].firingsLeft = timers_[i].every;
        auto fire = timers_[i].fire;
        fire();
    }
}

std::int64_t Scheduler::NextDue() const {
    std::int64_t next = kNothingDue;
    for (const Timer& timer : timers_) {
        // Carried tasks are left out: they run in their carrier's wake-up.
        if (timer.active && timer.carrier == 0)
            next = std::min(next, timer.nextDueMs);
    }
    return next;
}

std::int64_t Scheduler::NextDue(TimerId id) const {
    const Timer* timer = Find(id);
    if (timer == nullptr || !timer->active || timer->carrier != 0)
        return kNothingDue;
    return timer->nextDueMs;
}

Scheduler::Timer* Scheduler::Find(TimerId id) {
    for (Timer& timer : timers_) {
        if (timer.id == id)
            return &timer;
    }
    return nullptr;
}

const Scheduler::Timer* Scheduler::Find(TimerId id) const {
    for (const Timer& timer : timers_) {
        if (timer.id == id)
            return &timer;
    }
    return nullptr;
}

}  // namespace tesl
