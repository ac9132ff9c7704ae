/*
 * Picks a picture's resolution by device ratio; null only when both images are.
 */
#include "manager/skin/skin_picture.h"

namespace tesl {

const QImage& SkinPicture::For(qreal ratio) const {
    if (doubled.isNull())
        return standard;
    if (standard.isNull() || ratio > 1.0)
        return doubled;
    return standard;
}

}  // namespace tesl
