/*
 * Builds the driver access inside its guard; the guard owns it, and callers hold only the guard.
 */
#include "manager/core/monitor_ec_access.h"

#include "manager/core/guarded_ec_access.h"
#include "manager/core/quenta_ec_access.h"

namespace tesl {

std::unique_ptr<EcAccess> MakeMonitorEcAccess() {
    return std::make_unique<GuardedEcAccess>(std::make_unique<QuentaEcAccess>());
}

}  // namespace tesl
