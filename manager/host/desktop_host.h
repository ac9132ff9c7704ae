// The desktop program's composition: the unit's services (the alert mail job, the LAN status
// exchange and the fleet link) attached to the desktop engine, then the desktop program's run.
#pragma once

#include <optional>
#include <string>

#include "manager/desktop/desktop_engine.h"
#include "manager/fleet/fleet_settings.h"

namespace tesl {

// Attaches the mail job, the LAN exchange and the fleet link of `fleet` (nothing: no link).
ServiceAttacher DesktopServiceAttacher(std::optional<fleet::FleetSettings> fleet);
// The same, with the broker Fleet.ini names (read when the engine is made).
ServiceAttacher DesktopServiceAttacherFromFile();

// `tesl` without arguments.
int RunDesktopHost(int argc, char** argv, const std::string& programPath);

}  // namespace tesl
