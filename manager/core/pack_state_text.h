// The names of a pack's state, as the status line prints them and the fleet's status messages
// carry them in the packs' "state" field: "NotPresent", "InUse", "Standby", "Charging".
#pragma once

#include <optional>
#include <string_view>

#include "manager/core/battery_snapshot.h"

namespace tesl {

// The state's name. A value outside the enumeration gives `unknown`, which each output chooses
// for itself: the status line prints "?", the fleet's messages say "NotPresent".
const char* PackStateText(PackState state, const char* unknown);

// The state a name stands for; nothing for a text that is none of the four names.
std::optional<PackState> PackStateFromText(std::string_view text);

}  // namespace tesl
