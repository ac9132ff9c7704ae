// A mutex that spins a while before it sleeps. The dispatch lock and the book of turns are held
// for a microsecond or so at a time, far less than putting a waiting thread to sleep and waking
// it again costs (two context switches and a system call on each side), so a serving thread
// that meets one of them held waits for it awake. Only after kSpins tries does it sleep on a
// futex, as a plain mutex would at once.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace orvane {

class AdaptiveMutex {
  public:
    static constexpr int kSpins = 400;

    AdaptiveMutex() = default;
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() {
        for (int i = 0; i < kSpins; ++i) {
            std::uint32_t free = kFree;
            if (state_.load(std::memory_order_relaxed) == kFree &&
                state_.compare_exchange_weak(free, kHeld, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return;
            }
            Pause();
        }
        // Asleep from here on; whoever takes it this way marks it as having sleepers.
        while (state_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree)
            Futex(FUTEX_WAIT_PRIVATE, kHeldWithSleepers);
    }
    bool try_lock() {
        std::uint32_t free = kFree;
        return state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void unlock() {
        if (state_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers)
            Futex(FUTEX_WAKE_PRIVATE, 1);
    }

  private:
    static constexpr std::uint32_t kFree = 0;
    static constexpr std::uint32_t kHeld = 1;
    static constexpr std::uint32_t kHeldWithSleepers = 2;

    static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    void Futex(int op, std::uint32_t value) {
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), op, value, nullptr, nullptr,
                0);
    }

    std::atomic<std::uint32_t> state_{kFree};
};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

}  // namespace orvane
