// A one-shot timer whose expiry runs on another thread. The timed waits arm it before they
// poll and cancel it afterwards; like a kernel timer, an expiry that is already under way
// when Cancel runs still happens (the waiting code must cope with a late expiry).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane {

class OneShotTimer {
  public:
    using Expiry = std::function<void()>;
    virtual ~OneShotTimer() = default;
    // Arms (or re-arms) the timer; `expiry` runs once, on another thread, after `due`.
    virtual void Arm(std::chrono::microseconds due, Expiry expiry) = 0;
    // Disarms the timer if it has not fired yet.
    virtual void Cancel() = 0;
};

// Steady-clock timer backed by one worker thread that lives as long as the timer.
class ThreadTimer final : public OneShotTimer {
  public:
    ThreadTimer();
    ~ThreadTimer() override;
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    void Arm(std::chrono::microseconds due, Expiry expiry) override;
    void Cancel() override;

  private:
    using Clock = std::chrono::steady_clock;
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool armed_ = false;
    Clock::time_point deadline_{};
    // When the worker is next going to look at the timer; an Arm with a deadline before it
    // must wake the worker, any later one need not.
    Clock::time_point workerWakesAt_ = Clock::time_point::max();
    Expiry expiry_;
    std::thread worker_;
};

}  // namespace orvane
