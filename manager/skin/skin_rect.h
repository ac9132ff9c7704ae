// A rectangle in client pixels as the window layouts give them: left, top, right, bottom, with
// right and bottom exclusive (a point on the right or bottom edge is outside).
#pragma once

#include <QPoint>
#include <QRect>

namespace tesl {

struct SkinRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    constexpr bool Empty() const { return right <= left || bottom <= top; }
    constexpr bool Contains(int x, int y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    bool Contains(const QPoint& point) const { return Contains(point.x(), point.y()); }
    // The same area as Qt names it (QRect's right() and bottom() are inclusive).
    QRect ToQRect() const { return QRect(left, top, Width(), Height()); }

    friend constexpr bool operator==(const SkinRect&, const SkinRect&) = default;
};

}  // namespace tesl
