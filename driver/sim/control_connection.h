// Serves one connection of the simulator's control socket: text lines in, one reply line out
// per command.
#pragma once

#include "sim/sim_controller.h"

namespace orvane::sim {

inline constexpr std::size_t kMaxControlLine = 4096;

void ServeControlConnection(SimController& controller, int fd);

}  // namespace orvane::sim
