// Base64 (RFC 4648, standard alphabet, padded) for the sealed password in the settings file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesl {

std::string Base64Encode(const std::vector<std::uint8_t>& bytes);
// Nothing when the text is not strict padded Base64.
std::optional<std::vector<std::uint8_t>> Base64Decode(const std::string& text);

}  // namespace tesl
