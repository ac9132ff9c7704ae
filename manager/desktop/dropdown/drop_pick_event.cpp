#include "manager/desktop/dropdown/drop_pick_event.h"

namespace tesl {

QEvent::Type DropPickEvent::Type() {
    // The message number offset into the user range, so that a trace shows which it is.
    static const auto type =
        static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + kDropPickMessage));
    return type;
}

}  // namespace tesl
