/*
 * Converts between bytes and Base64 text. The EncodeBase64 overloads all end in EncodeBase64To,
 * which takes three bytes at a time through a shared pair table. Both decoders gather four sextets
 * into a 24-bit group by way of SextetOf; on a bad character the strict one rejects the whole
 * text, while the prefix one keeps what it has decoded so far.
 */
#include "platform/base64.h"

#include <array>
#include <cstring>

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for "=" as well, so callers must handle padding themselves.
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

// Two output characters per 12 input bits: half the table look-ups of the plain loop, which
// matters when a 25 MB attachment is encoded.
const std::array<std::array<char, 2>, 4096>& PairTable() {
    // Built on the first call; C++ guarantees that a local static is initialised once even when
    // threads race to it.
    static const auto table = [] {
        std::array<std::array<char, 2>, 4096> t{};
        for (std::size_t v = 0; v < 4096; ++v)
            t[v] = {kAlphabet[v >> 6], kAlphabet[v & 0x3F]};
        return t;
    }();
    return table;
}

}  // namespace

std::size_t EncodeBase64To(const unsigned char* bytes, std::size_t length, char* out) {
    const auto& pairs = PairTable();
    char* start = out;
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // "Man" is 0x4D616E: the upper 12 bits, 0x4D6, give "TW" and the lower 12, 0x16E, give
        // "Fu".
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        std::memcpy(out, pairs[v >> 12].data(), 2);
        std::memcpy(out + 2, pairs[v & 0xFFF].data(), 2);
        out += 4;
    }
    const std::size_t rest = length - i;
    // The missing low bytes count as zero bits: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2)
            v |= std::uint32_t{bytes[i + 1]} << 8;
        *out++ = kAlphabet[(v >> 18) & 0x3F];
        *out++ = kAlphabet[(v >> 12) & 0x3F];
        *out++ = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        *out++ = '=';
    }
    return static_cast<std::size_t>(out - start);
}

std::string EncodeBase64(const unsigned char* bytes, std::size_t length) {
    std::string out(Base64Length(length), '\0');
    EncodeBase64To(bytes, length, out.data());
    return out;
}

std::string EncodeBase64(std::string_view bytes) {
    return EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string EncodeBase64(const std::vector<std::uint8_t>& bytes) {
    return EncodeBase64(bytes.data(), bytes.size());
}

std::optional<std::vector<std::uint8_t>> DecodeBase64Strict(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // An "=" anywhere else falls through to SextetOf and is rejected. Shifting in six zero
            // bits keeps the group 24 bits wide, so the bytes below sit at the same positions with
            // or without padding.
            if (c == '=' && last && k >= 2) {
                ++pad;
                group <<= 6;
                continue;
            }
            const int sextet = SextetOf(c);
            // The pad test rejects an alphabet character after padding, as in "TQ=u".
            if (sextet < 0 || pad > 0)
                return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(sextet);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        // Each "=" takes away one byte: "TWE=" yields two, "TQ==" one.
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

std::string DecodeBase64Prefix(std::string_view text) {
    std::string out;
    // The extra 2 leaves room for the bytes of a partial group.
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
        // Two sextets hold 12 bits, of which the low 4 are dropped: "TQ" is 0x4D0 and gives 0x4D.
        // A single leftover sextet is less than a byte and gives nothing.
        out.push_back(static_cast<char>((group >> 4) & 0xFF));
    } else if (filled == 3) {
        // Three sextets hold 18 bits; the low 2 are dropped.
        out.push_back(static_cast<char>((group >> 10) & 0xFF));
        out.push_back(static_cast<char>((group >> 2) & 0xFF));
    }
    return out;
}

}  // namespace platform
