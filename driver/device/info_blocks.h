// The three information blocks: fixed sets of EC registers gathered in one request, one EC
// read transaction per byte. The fills live in the C core (core/orvane_dispatch.c, shared with
// the kernel module); each zeroes its whole block first, so pad bytes are zero, and stops at
// the first failed read.
#pragma once

#include <cstddef>

#include "core/orvane_core.h"

namespace orvane {

inline constexpr std::size_t kSysPowerInfoSize = ORVANE_SYS_POWER_INFO_SIZE;
inline constexpr std::size_t kFunDevInfoSize = ORVANE_FUN_DEV_INFO_SIZE;
inline constexpr std::size_t kHwMonitorInfoSize = ORVANE_HW_MONITOR_INFO_SIZE;

}  // namespace orvane
