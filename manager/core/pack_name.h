// The name every battery pack of the product reports; a pack with any other name is flagged.
#pragma once

namespace tesl {

inline constexpr const char kExpectedPackName[] = "ZAV780";

}  // namespace tesl
