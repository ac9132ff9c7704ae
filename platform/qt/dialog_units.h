// Dialog units to pixels: the dialogs' layouts are given in dialog units, and this is how they
// become pixels.
//
// A dialog is laid out in dialog units of its 8-point dialog font. At 96 DPI that font's base
// units are 6 pixels across (average character width) and 13 pixels down (character height);
// one horizontal dialog unit is a quarter of the base width and one vertical unit an eighth of
// the base height, each rounded to the nearest pixel:
//   x px = round(x du * 6 / 4)      y px = round(y du * 13 / 8)
// so 4 x 8 dialog units are 6 x 13 pixels.
#pragma once

#include <QRect>
#include <QSize>

namespace platform {

inline constexpr int kBaseUnitX = 6;
inline constexpr int kBaseUnitY = 13;
inline constexpr int kDialogFontPoints = 8;

constexpr int DuToPxX(int du) {
    return (du * kBaseUnitX + 2) / 4;
}
constexpr int DuToPxY(int du) {
    return (du * kBaseUnitY + 4) / 8;
}

// A control's rectangle from its layout position and size in dialog units.
inline QRect DuRect(int x, int y, int width, int height) {
    const int left = DuToPxX(x);
    const int top = DuToPxY(y);
    return QRect(left, top, DuToPxX(x + width) - left, DuToPxY(y + height) - top);
}

// A dialog's client size from its layout size in dialog units.
inline QSize DuSize(int width, int height) {
    return QSize(DuToPxX(width), DuToPxY(height));
}

static_assert(DuToPxX(4) == 6 && DuToPxY(8) == 13);

}  // namespace platform
