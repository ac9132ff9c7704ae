#include "manager/skin/tesl_icon_art.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>

#include "manager/skin/skin_palette.h"

namespace tesl {

QImage DrawTeslIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = size / 32.0;  // drawn on a 32-unit grid

    // Body: a rounded battery lying on its side, with its terminal on the right.
    const QRectF body(2 * u, 8 * u, 25 * u, 16 * u);
    const qreal stroke = std::max<qreal>(1.0, 2.0 * u);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::kInk);
    p.drawRoundedRect(body, 3.5 * u, 3.5 * u);
    p.drawRoundedRect(QRectF(27 * u, 12.5 * u, 3.5 * u, 7 * u), 1.2 * u, 1.2 * u);

    // Charge: a blue-to-green fill inside the body.
    const QRectF inner = body.adjusted(stroke, stroke, -stroke, -stroke);
    QLinearGradient charge(inner.topLeft(), inner.bottomLeft());
    charge.setColorAt(0.0, palette::kBlue.lighter(115));
    charge.setColorAt(1.0, palette::kBlue);
    p.setBrush(charge);
    p.drawRoundedRect(inner, 2.2 * u, 2.2 * u);

    // Bolt: white, centred on the body.
    QPolygonF bolt;
    bolt << QPointF(16.5 * u, 9.5 * u) << QPointF(9.5 * u, 17.3 * u) << QPointF(14.2 * u, 17.3 * u)
         << QPointF(12.5 * u, 22.5 * u) << QPointF(19.8 * u, 14.6 * u)
         << QPointF(15.0 * u, 14.6 * u);
    p.setBrush(palette::kWhite);
    p.drawPolygon(bolt);
    p.end();
    return image;
}

}  // namespace tesl
