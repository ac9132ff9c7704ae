// The three information blocks: fixed sets of EC registers gathered in one request, one EC
// read transaction per byte. Each fill zeroes its whole block first, so pad bytes are zero,
// and stops at the first failed read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ec/ec_transaction.h"

namespace orvane {

inline constexpr std::size_t kSysPowerInfoSize = 42;
inline constexpr std::size_t kFunDevInfoSize = 73;
inline constexpr std::size_t kHwMonitorInfoSize = 52;

// `block` must hold at least the block's size; the dispatch routine has checked that.
bool FillSysPowerInfo(EcProtocol& ec, std::span<std::uint8_t> block);
bool FillFunDevInfo(EcProtocol& ec, std::span<std::uint8_t> block);
bool FillHwMonitorInfo(EcProtocol& ec, std::span<std::uint8_t> block);

}  // namespace orvane
