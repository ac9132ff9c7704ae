// The device's dispatch lock, held around each EC transaction: a few hundred nanoseconds for
// a counted-build byte, far less than it costs to put a waiting serving thread to sleep and
// wake it again, which also tends to move the thread to another processor. So a thread that
// meets it held first waits awake for a short, self-tuning while: glibc's adaptive mutex,
// which then sleeps like any mutex (a timed-build wait of milliseconds). A thread that only
// tries it gives way to one that waits for it.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>

namespace orvane {

class DispatchMutex {
  public:
    DispatchMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~DispatchMutex() { pthread_mutex_destroy(&mutex_); }
    DispatchMutex(const DispatchMutex&) = delete;
    DispatchMutex& operator=(const DispatchMutex&) = delete;

    void lock() {
        blocked_.fetch_add(1, std::memory_order_relaxed);
        pthread_mutex_lock(&mutex_);
        blocked_.fetch_sub(1, std::memory_order_relaxed);
        held_.store(true, std::memory_order_relaxed);
    }
    // Takes the lock only when it is free and nobody waits for it in lock() or try_lock_for():
    // the mutex does not queue its waiters, and a thread that keeps trying could otherwise
    // keep one that sleeps on it from ever getting it. A lock seen held is not tried at all:
    // the try is an atomic write, and threads that keep trying would take the lock's cache
    // line from the holder each time; reading it leaves the line shared until the holder lets go.
    bool try_lock() {
        if (held_.load(std::memory_order_relaxed) ||
            blocked_.load(std::memory_order_relaxed) != 0 || pthread_mutex_trylock(&mutex_) != 0) {
            return false;
        }
        held_.store(true, std::memory_order_relaxed);
        return true;
    }
    // Waits at most `limit` for the lock.
    bool try_lock_for(std::chrono::nanoseconds limit) {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        const auto ns = until.tv_nsec + limit.count();
        until.tv_sec += static_cast<time_t>(ns / 1000000000);
        until.tv_nsec = static_cast<long>(ns % 1000000000);
        blocked_.fetch_add(1, std::memory_order_relaxed);
        const bool locked = pthread_mutex_clocklock(&mutex_, CLOCK_MONOTONIC, &until) == 0;
        blocked_.fetch_sub(1, std::memory_order_relaxed);
        if (locked)
            held_.store(true, std::memory_order_relaxed);
        return locked;
    }
    void unlock() {
        held_.store(false, std::memory_order_relaxed);
        pthread_mutex_unlock(&mutex_);
    }

  private:
    pthread_mutex_t mutex_;
    std::atomic<int> blocked_{0};    // threads in lock() or try_lock_for()
    std::atomic<bool> held_{false};  // a hint for try_lock only: the mutex decides
};

}  // namespace orvane
