/*
 * Supplies ticks from the steady clock, so setting the wall clock cannot shorten or stretch an
 * ageing period.
 */
#include "manager/remote/tick_source.h"

#include <chrono>

namespace tesl::remote {

std::uint32_t MonotonicTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace tesl::remote
