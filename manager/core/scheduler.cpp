#include "manager/core/scheduler.h"

#include <algorithm>

namespace tesl {

Scheduler::TimerId Scheduler::Add(std::chrono::milliseconds period, std::function<void()> fire) {
    const TimerId id = nextId_++;
    timers_.push_back({id, period, 0, false, std::move(fire)});
    return id;
}

void Scheduler::Start(TimerId id, std::int64_t nowMs) {
    Timer* timer = Find(id);
    if (timer == nullptr)
        return;
    timer->active = true;
    timer->nextDueMs = nowMs + timer->period.count();
    if (onChange_)
        onChange_();
}

void Scheduler::Stop(TimerId id) {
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
        if (!timers_[i].active || timers_[i].nextDueMs > nowMs)
            continue;
        timers_[i].nextDueMs += timers_[i].period.count();
        if (timers_[i].nextDueMs <= nowMs)
            timers_[i].nextDueMs = nowMs + timers_[i].period.count();
        auto fire = timers_[i].fire;
        fire();
    }
    return NextDue();
}

std::int64_t Scheduler::NextDue() const {
    std::int64_t next = kNothingDue;
    for (const Timer& timer : timers_) {
        if (timer.active)
            next = std::min(next, timer.nextDueMs);
    }
    return next;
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
