// Base64 with the standard alphabet and "=" padding, no line breaks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tesl::mail {

std::string EncodeBase64(const unsigned char* bytes, std::size_t length);
// Writes the encoding of `length` bytes to `out`, which must hold EncodedLength(length)
// characters; returns that length. For streaming attachments straight into a send buffer.
std::size_t EncodeBase64To(const unsigned char* bytes, std::size_t length, char* out);
constexpr std::size_t EncodedLength(std::size_t length) {
    return (length + 2) / 3 * 4;
}
std::string EncodeBase64(std::string_view bytes);

// Decodes groups of four alphabet characters. Decoding stops at the first "=" or at the
// first character outside the alphabet, so the CR LF ending a reply line ends it; a trailing
// partial group is decoded as far as it reaches.
std::string DecodeBase64(std::string_view text);

}  // namespace tesl::mail
