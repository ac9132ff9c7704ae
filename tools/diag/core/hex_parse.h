// Hex text as the service staff type it into the three byte boxes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelmot {

// Lenient parse used by the dialog: an optional "0x"/"0X", then hex digits up to the first
// character that is not one; an empty text or one starting with a non-digit gives 0. The value
// grows in 32 bits, so very long texts wrap as they always have.
std::uint32_t ParseHex(std::string_view text);

// The range check of a byte box: the message to show when the box holds more than 0xFF,
// nothing when the value fits.
inline constexpr const char* kRangeMessage = "Enter an integer 00 to ff!\n";
std::optional<const char*> RangeCheck(std::string_view text);

// Strict parse used by the command line, where a typo must not silently become another
// address: the whole text must be hex digits (after an optional 0x) and at most `max`.
std::optional<std::uint32_t> ParseHexStrict(std::string_view text, std::uint32_t max);

}  // namespace pelmot
