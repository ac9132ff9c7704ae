// The millisecond tick count of the ageing rule: 32 bits that wrap, compared by their signed
// difference. Injectable so that tests step through ageing periods without waiting.
#pragma once

#include <cstdint>
#include <functional>

namespace tesl::remote {

using TickSource = std::function<std::uint32_t()>;

// Milliseconds of the monotonic clock, truncated to 32 bits.
std::uint32_t MonotonicTickCount();

// True when more than `periodMs` have passed from `start` to `now`, across a wrap as well.
inline bool TicksElapsedMoreThan(std::uint32_t start, std::uint32_t now, std::uint32_t periodMs) {
    return static_cast<std::int32_t>(now - start) > static_cast<std::int32_t>(periodMs);
}

}  // namespace tesl::remote
