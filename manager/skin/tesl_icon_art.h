// The program icon of Tesl: a battery with a charge bolt in the skin's palette. Drawn by code
// so that the window, the tray and the installed icon files come from one drawing.
#pragma once

#include <QImage>

namespace tesl {

// The icon at `size` x `size` pixels on a transparent background (16 to 256).
QImage DrawTeslIcon(int size);

}  // namespace tesl
