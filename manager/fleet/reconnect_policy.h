// When a client of the broker connects: the one policy of the unit's publisher and the fleet
// view's watcher. The first attempt is due at once; an attempt that has not connected within
// the connect time-out is given up; after every failure the next attempt waits the back-off's
// next wait (doubling, with jitter, ReconnectBackoff), and a connection that was made starts
// the back-off afresh. The clients drive libmosquitto's loop themselves and build a new
// session (with a fresh last will) for every attempt, so the library's own reconnect delay,
// which only its loop threads use, does not serve here.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

#include "manager/fleet/reconnect_backoff.h"

namespace tesl::fleet {

// libmosquitto takes no shorter keep-alive.
inline constexpr int kShortestKeepAliveSeconds = 5;

class ReconnectPolicy {
  public:
    using Clock = std::chrono::steady_clock;

    ReconnectPolicy(std::chrono::milliseconds firstRetry, std::chrono::milliseconds longestRetry,
                    std::chrono::milliseconds connectTimeout,
                    std::uint32_t seed = std::random_device{}());

    // The next attempt is due now (the client starts).
    void AttemptNow(Clock::time_point now) { nextAttempt_ = now; }
    bool AttemptDue(Clock::time_point now) const { return now >= nextAttempt_; }
    // The wait until the next attempt is due (zero when it is).
    std::chrono::milliseconds UntilNextAttempt(Clock::time_point now) const;
    Clock::time_point NextAttempt() const { return nextAttempt_; }

    // An attempt begins now.
    void AttemptStarted(Clock::time_point now) { attemptStarted_ = now; }
    Clock::time_point AttemptStartedAt() const { return attemptStarted_; }
    // The attempt begun last has run past the connect time-out.
    bool AttemptTimedOut(Clock::time_point now) const {
        return now - attemptStarted_ > connectTimeout_;
    }
    std::chrono::milliseconds ConnectTimeout() const { return connectTimeout_; }

    // The client is connected: the next failure waits the first wait again.
    void Connected() { backoff_.Reset(); }
    // The attempt or the connection failed now: returns the wait before the next attempt,
    // which is then due.
    std::chrono::milliseconds Failed(Clock::time_point now);

  private:
    ReconnectBackoff backoff_;
    const std::chrono::milliseconds connectTimeout_;
    Clock::time_point attemptStarted_{};
    Clock::time_point nextAttempt_{};
};

}  // namespace tesl::fleet
