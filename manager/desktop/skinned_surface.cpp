#include "manager/desktop/skinned_surface.h"

#include <QPainter>

namespace tesl {

void PrepareSkinnedSurface(QWidget& widget) {
    widget.setAttribute(Qt::WA_OpaquePaintEvent, true);
    widget.setAttribute(Qt::WA_NoSystemBackground, true);
    widget.setAutoFillBackground(false);
}

void PutPageOnScreen(QWidget& widget, const QImage& page) {
    QPainter painter(&widget);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, page);
}

SkinButton::Owner RepaintOwnerOf(QWidget& widget) {
    return [target = &widget](const SkinRect& rect) { target->update(rect.ToQRect()); };
}

}  // namespace tesl
