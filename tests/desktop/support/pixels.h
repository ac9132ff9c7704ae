// Pixel checks on rendered pages: colours inside rectangles, never whole-image hashes (glyph
// edges differ between FreeType versions).
#pragma once

#include <QImage>
#include <cstdint>

#include "manager/skin/skin_rect.h"

namespace tesl::testing {

// Pixels of exactly `colour` (0xRRGGBB) inside `area`.
inline int CountColour(const QImage& image, const SkinRect& area, std::uint32_t colour) {
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                ++count;
        }
    }
    return count;
}

inline bool AllColour(const QImage& image, const SkinRect& area, std::uint32_t colour) {
    return CountColour(image, area, colour) == area.Width() * area.Height();
}

inline bool SameArea(const QImage& a, const QImage& b, const SkinRect& area) {
    return a.copy(area.ToQRect()) == b.copy(area.ToQRect());
}

}  // namespace tesl::testing
