// The settings store's names for the system's Base64 (platform/base64.h): encoding of a sealed
// blob, and the strict decoding of a stored value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base64.h"

namespace tesl {

inline std::string Base64Encode(const std::vector<std::uint8_t>& bytes) {
    return platform::EncodeBase64(bytes);
}
// Nothing when the text is not strict padded Base64.
inline std::optional<std::vector<std::uint8_t>> Base64Decode(const std::string& text) {
    return platform::DecodeBase64Strict(text);
}

}  // namespace tesl
