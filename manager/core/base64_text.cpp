/*
 * Turns bytes into padded Base64 text and back, packing three bytes into a 24-bit group that is
 * cut into four 6-bit characters. Encoding takes input of any length, while decoding returns
 * nothing at the first irregularity. An empty vector encodes to an empty string, which
 * Base64Decode refuses.
 */
#include "manager/core/base64_text.h"

#include <algorithm>

namespace tesl {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' also gives -1, which is how Base64Decode rejects padding in the wrong place.
int SextetOf(char ch) {
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A';
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9')
        return ch - '0' + 52;
    if (ch == '+')
        return 62;
    if (ch == '/')
        return 63;
    return -1;
}

}  // namespace

std::string Base64Encode(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (n > 1)
            group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (n > 2)
            group |= bytes[i + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        // A single byte 0x4D makes the group 0x4D0000 and so "TQ==".
        out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> Base64Decode(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char ch = text[i + k];
            // Padding counts only as the third or fourth character of the last group. The shift
            // still happens, so the real bytes stay at their places in the 24 bits.
            if (ch == '=' && last && k >= 2) {
                ++pad;
                group <<= 6;
                continue;
            }
            const int v = SextetOf(ch);
            // A character after padding fails too, as in "TQ=A".
            if (v < 0 || pad > 0)
                return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

}  // namespace tesl
