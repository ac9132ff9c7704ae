/*
 * One worker thread sleeps until the armed deadline and runs the expiry, while Arm, Cancel and the
 * destructor change the shared state under the mutex.
 */
#include "ec/oneshot_timer.h"

namespace orvane {

ThreadTimer::ThreadTimer() : worker_([this] { Run(); }) {}

ThreadTimer::~ThreadTimer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void ThreadTimer::Arm(std::chrono::microseconds due, Expiry expiry) {
    bool mustWake = false;
    {
        std::lock_guard lock(mutex_);
        deadline_ = Clock::now() + due;
        expiry_ = std::move(expiry);
        armed_ = true;
        // With the worker due at 20 ms, a deadline of 25 ms needs no wake-up: it wakes at 20,
        // finds time left and sleeps again.
        mustWake = deadline_ < workerWakesAt_;
    }
    // Under steady traffic the worker already sleeps until an earlier deadline, so most arms
    // cost no wake-up at all.
    if (mustWake)
        wake_.notify_one();
}

void ThreadTimer::Cancel() {
    std::lock_guard lock(mutex_);
    armed_ = false;
}

void ThreadTimer::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (armed_ && Clock::now() >= deadline_) {
            // Disarmed before the unlocked call, so an Arm made while the expiry runs stays in
            // force.
            armed_ = false;
            Expiry expiry = expiry_;
            lock.unlock();
            expiry();
            lock.lock();
            continue;
        }
        workerWakesAt_ = armed_ ? deadline_ : Clock::time_point::max();
        if (armed_) {
            wake_.wait_until(lock, deadline_);
        } else {
            wake_.wait(lock);
        }
        // An awake worker checks the state again before it sleeps, so no Arm has to notify it.
        workerWakesAt_ = Clock::time_point::min();
    }
}

}  // namespace orvane
