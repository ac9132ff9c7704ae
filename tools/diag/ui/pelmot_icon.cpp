/*
 * Paints one drawing at three pixel sizes and bundles them into an icon, so each of these sizes is
 * drawn rather than scaled.
 */
#include "tools/diag/ui/pelmot_icon.h"

#include <QPainter>
#include <QPixmap>

namespace pelmot::ui {
namespace {

// An EC chip: a dark package with pins on both sides and "EC" on top.
QPixmap DrawChip(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The drawing uses a 16-unit grid: at size 32 a unit is 2 pixels, so the package spans x 5 to
    // 27.
    const qreal unit = size / 16.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xb0, 0xb0, 0xb0));
    for (int pin = 0; pin < 4; ++pin) {
        const qreal y = (3 + pin * 3) * unit;
        painter.drawRect(QRectF(0.5 * unit, y, 2 * unit, 1.2 * unit));
        painter.drawRect(QRectF(13.5 * unit, y, 2 * unit, 1.2 * unit));
    }
    painter.setBrush(QColor(0x20, 0x40, 0x70));
    painter.drawRoundedRect(QRectF(2.5 * unit, 1.5 * unit, 11 * unit, 13 * unit), unit, unit);
    painter.setPen(Qt::white);
    QFont font;
    // Pixels rather than points tie the text to the pixmap size; the cast truncates, so size 16
    // gives 5.
    font.setPixelSize(static_cast<int>(5.5 * unit));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(2.5 * unit, 1.5 * unit, 11 * unit, 13 * unit), Qt::AlignCenter,
                     QStringLiteral("EC"));
    return pixmap;
}

}  // namespace

// A QGuiApplication must exist first, because this builds pixmaps.
QIcon PelmotIcon() {
    QIcon icon;
    icon.addPixmap(DrawChip(16));
    icon.addPixmap(DrawChip(32));
    icon.addPixmap(DrawChip(48));
    return icon;
}

}  // namespace pelmot::ui
