/*
 * Keeps the time of the next connection attempt and moves it on by the back-off's wait after each
 * failure.
 */
#include "manager/fleet/reconnect_policy.h"

namespace tesl::fleet {

ReconnectPolicy::ReconnectPolicy(std::chrono::milliseconds firstRetry,
                                 std::chrono::milliseconds longestRetry,
                                 std::chrono::milliseconds connectTimeout, std::uint32_t seed)
    : backoff_(firstRetry, longestRetry, seed), connectTimeout_(connectTimeout) {}

std::chrono::milliseconds ReconnectPolicy::UntilNextAttempt(Clock::time_point now) const {
    if (AttemptDue(now))
        return std::chrono::milliseconds(0);
    // The cast cuts fractions: 2.7 ms left gives 2.
    return std::chrono::duration_cast<std::chrono::milliseconds>(nextAttempt_ - now);
}

// The wait counts from `now`, the moment of failure, not from the start of the attempt.
std::chrono::milliseconds ReconnectPolicy::Failed(Clock::time_point now) {
    const std::chrono::milliseconds wait = backoff_.Next();
    nextAttempt_ = now + wait;
    return wait;
}

}  // namespace tesl::fleet
