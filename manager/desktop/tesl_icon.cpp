/*
 * Packs eight renderings of one drawing into a single icon, so that small sizes are drawn as such,
 * not scaled down.
 */
#include "manager/desktop/tesl_icon.h"

#include <QPixmap>

#include "manager/skin/tesl_icon_art.h"

namespace tesl {

QIcon TeslIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(DrawTeslIcon(size)));
    return icon;
}

}  // namespace tesl
