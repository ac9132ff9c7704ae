/*
 * Turns the root check and one library open into an exit status, with a message for each failure.
 */
#include "starter.h"

#include "platform/message_box.h"
#include "quenta.h"

namespace ravlin {

int RunStarter(bool runsAsRoot) {
    if (!runsAsRoot) {
        platform::ShowMessageBox(kNeedsRoot, kCaption, platform::MessageIcon::Warning);
        return kRefused;
    }
    // The handle is only tested for null, not kept.
    if (Quenta_Open() == nullptr) {
        platform::ShowMessageBox(kOpenFailed, kCaption);
        return kDeviceNotOpened;
    }
    return kDeviceOpened;
}

}  // namespace ravlin
