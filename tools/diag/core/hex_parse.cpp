/*
 * Turns typed hex text into numbers in two ways that share the prefix skip and the digit lookup.
 * ParseHex keeps what it has gathered when it meets a bad character, and RangeCheck builds on it;
 * ParseHexStrict rejects the whole text instead.
 */
#include "tools/diag/core/hex_parse.h"

namespace pelmot {
namespace {

// The value of a hex digit of either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string_view SkipPrefix(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    return text;
}

}  // namespace

std::uint32_t ParseHex(std::string_view text) {
    std::uint32_t value = 0;
    for (char c : SkipPrefix(text)) {
        const int digit = HexDigit(c);
        if (digit < 0)
            break;
        value = (value << 4) + static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::optional<const char*> RangeCheck(std::string_view text) {
    if (ParseHex(text) > 0xFF)
        return kRangeMessage;
    return std::nullopt;
}

std::optional<std::uint32_t> ParseHexStrict(std::string_view text, std::uint32_t max) {
    text = SkipPrefix(text);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) + static_cast<std::uint64_t>(digit);
        // Checking after every digit keeps the sum from overflowing: value is at most a 32-bit max
        // before each shift, so it never needs more than 36 bits. With max 0xFF, "100" fails at
        // its third digit.
        if (value > max)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace pelmot
