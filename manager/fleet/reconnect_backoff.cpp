/*
 * Computes a randomised, doubling wait from the number of failures since the last Reset().
 */
#include "manager/fleet/reconnect_backoff.h"

#include <algorithm>

namespace tesl::fleet {

ReconnectBackoff::ReconnectBackoff(std::chrono::milliseconds first,
                                   std::chrono::milliseconds longest, std::uint32_t seed)
    : first_(std::max(first, std::chrono::milliseconds(1))),
      longest_(std::max(longest, first_)),
      random_(seed) {}

std::chrono::milliseconds ReconnectBackoff::Next() {
    std::int64_t base = first_.count();
    // With 1000 ms first and 60000 ms longest, the third call doubles twice to 4000 and draws from
    // 2000 to 4000. Stopping at the longest wait keeps the doubling short.
    for (int i = 0; i < failures_ && base < longest_.count(); ++i)
        base *= 2;
    base = std::min(base, static_cast<std::int64_t>(longest_.count()));
    if (failures_ < 62)
        ++failures_;
    // Subtracting the rounded-down half keeps the lower end at 1 or more, even for a base of 1.
    std::uniform_int_distribution<std::int64_t> upperHalf(base - base / 2, base);
    return std::chrono::milliseconds(upperHalf(random_));
}

}  // namespace tesl::fleet
