/*
 * Converts between raw bytes and base64 text through a 24-bit group: encoding splits three bytes
 * into four sextets, decoding gathers four sextets back into three bytes. No state is kept between
 * calls, and both directions handle a short last group separately after their main loop.
 */
#include "manager/mail/base64.h"

#include <cstdint>

namespace tesl::mail {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for a character outside the alphabet, "=" included, which DecodeBase64 takes as the end
// of the data. The offsets mirror the order of kAlphabet, so the two must change together.
int SextetOf(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::string EncodeBase64(const unsigned char* bytes, std::size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(kAlphabet[(v >> 6) & 0x3F]);
        out.push_back(kAlphabet[v & 0x3F]);
    }
    const std::size_t rest = length - i;
    if (rest == 0)
        return out;
    // The missing bytes count as zero bits: the single byte "M" (0x4D) gives sextets 19 and 16,
    // hence "TQ==".
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2)
        v |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
    out.push_back('=');
    return out;
}

std::string EncodeBase64(std::string_view bytes) {
    return EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string DecodeBase64(std::string_view text) {
    std::string out;
    // The extra 2 covers the bytes of a partial last group.
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int filled = 0;
    for (char c : text) {
        const int sextet = SextetOf(c);
        if (sextet < 0)
            break;  // "=", CR, LF or anything else ends the data
        group = (group << 6) | static_cast<std::uint32_t>(sextet);
        if (++filled == 4) {
            out.push_back(static_cast<char>((group >> 16) & 0xFF));
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
            out.push_back(static_cast<char>(group & 0xFF));
            group = 0;
            filled = 0;
        }
    }
    // A partial group: two characters carry one byte, three carry two.
    if (filled == 2) {
        // Two sextets hold 12 bits, of which the low 4 are filler: "TQ" gives 1232, and shifted
        // right by 4 that is 77, "M".
        out.push_back(static_cast<char>((group >> 4) & 0xFF));
    } else if (filled == 3) {
        // Three sextets hold 18 bits; the low 2 are dropped.
        out.push_back(static_cast<char>((group >> 10) & 0xFF));
        out.push_back(static_cast<char>((group >> 2) & 0xFF));
    }
    return out;
}

}  // namespace tesl::mail
