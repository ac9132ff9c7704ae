// The wait before the next connection attempt: doubling from the first wait up to the longest,
// each wait drawn at random from its upper half, so that a site's units do not all come back
// in the same second after the broker restarts.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace tesl::fleet {

class ReconnectBackoff {
  public:
    ReconnectBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest,
                     std::uint32_t seed = std::random_device{}());

    // The wait before the next attempt; each call after a failure doubles the base.
    std::chrono::milliseconds Next();
    // A connection was made: the next failure waits the first wait again.
    void Reset() { failures_ = 0; }

  private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds longest_;
    int failures_ = 0;
    std::minstd_rand random_;
};

}  // namespace tesl::fleet
