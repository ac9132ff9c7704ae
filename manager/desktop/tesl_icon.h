// The program icon as the window and the tray use it (several sizes of one drawing).
#pragma once

#include <QIcon>

namespace tesl {

QIcon TeslIcon();

}  // namespace tesl
