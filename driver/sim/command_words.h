// Words and numbers of the simulator's control language.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/battery_model.h"

namespace orvane::sim {

// Splits a command line into words; "double quotes" keep spaces together (the word keeps its
// opening quote so that text can be told from numbers); '#' starts a comment.
std::vector<std::string> SplitCommand(std::string_view line, std::string& error);
// Decimal or 0x-prefixed hexadecimal, no sign, at most `max`.
bool ParseNumber(std::string_view text, unsigned long max, unsigned long& value);
bool ParseAddress(const std::string& text, std::uint16_t& address);
// A non-negative finite decimal below 1e9.
bool ParseDouble(const std::string& text, double& value);
bool ParsePack(const std::string& text, Pack& pack);
bool ParseOnOff(const std::string& text, bool& on);
std::string Hex(unsigned value);

}  // namespace orvane::sim
