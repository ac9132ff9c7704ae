// Base64 (RFC 4648: the standard alphabet, "=" padding, no line breaks), the one implementation
// for the whole system: the sealed passwords of the settings files and the mail client's
// logins, challenges and attachments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The length of the encoding of `length` bytes.
constexpr std::size_t Base64Length(std::size_t length) {
    return (length + 2) / 3 * 4;
}

// Writes the encoding of `length` bytes to `out`, which must hold Base64Length(length)
// characters; returns that length. For streaming attachments straight into a send buffer.
std::size_t EncodeBase64To(const unsigned char* bytes, std::size_t length, char* out);
std::string EncodeBase64(const unsigned char* bytes, std::size_t length);
std::string EncodeBase64(std::string_view bytes);
std::string EncodeBase64(const std::vector<std::uint8_t>& bytes);

// For a text that must be nothing but Base64 (a stored value): the bytes when the whole text is
// padded groups of four alphabet characters, "=" only at the end of the last group; nothing
// otherwise, and nothing for an empty text.
std::optional<std::vector<std::uint8_t>> DecodeBase64Strict(std::string_view text);

// For Base64 at the start of a longer text (a server's reply line): decodes groups of four
// alphabet characters and stops at the first "=" or other character outside the alphabet, so
// the CR LF ending the line ends it. A trailing partial group is decoded as far as it reaches.
std::string DecodeBase64Prefix(std::string_view text);

}  // namespace platform
