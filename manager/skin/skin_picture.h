// One image of the skin as the pages draw it: the file at its drawing size and, for
// high-density panels, the same picture drawn at twice that size ("name@2x.png" beside the
// file). Painters pick the one that fits the device they draw on (DrawStretched).
#pragma once

#include <QImage>

namespace tesl {

struct SkinPicture {
    QImage standard;  // at the drawing size; null when missing or undecodable
    QImage doubled;   // at twice the drawing size; null when the skin has none

    bool IsNull() const { return standard.isNull() && doubled.isNull(); }
    // The image for a device of `ratio` device pixels per page pixel: above 1 the doubled one
    // when there is one, else the standard one (or whichever exists).
    const QImage& For(qreal ratio) const;
};

}  // namespace tesl
