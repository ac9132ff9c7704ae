// The EC access of the battery monitor, built one way for every host of the cycle (the
// headless runner and the desktop program): the library's handle, which heals itself after a
// driver restart and keeps trying quietly when the first open failed, behind a guard that never
// lets a stalled driver hold up the host's event loop.
#pragma once

#include <memory>

#include "manager/core/ec_access.h"

namespace tesl {

std::unique_ptr<EcAccess> MakeMonitorEcAccess();

}  // namespace tesl
