// The one-line status of the headless runner.
#pragma once

#include <string>

#include "manager/core/app_settings.h"
#include "manager/core/battery_snapshot.h"
#include "manager/core/shutdown_countdown.h"

namespace tesl {

// e.g. "A 45% InUse 31C | B -- | C 12% Charging 30C | total 57% | external power no |
//       buzzer on | countdown 23"; an open countdown whose power-off failed shows
// "countdown 0 (power-off failed)".
std::string FormatStatusLine(const BatterySnapshot& snapshot, const AppSettings& settings,
                             const ShutdownCountdown& countdown);

const char* PackStateName(PackState state);

}  // namespace tesl
