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
    // A page built at another ratio than the widget's screen (a window moved between screens
    // before its next repaint) is scaled smoothly; at the same ratio it is a plain copy.
    painter.setRenderHint(QPainter::SmoothPixmapTransform,
                          page.devicePixelRatio() != widget.devicePixelRatioF());
    painter.drawImage(0, 0, page);
}

SkinButton::Owner RepaintOwnerOf(QWidget& widget) {
    return [target = &widget](const SkinRect& rect) { target->update(rect.ToQRect()); };
}

}  // namespace tesl
