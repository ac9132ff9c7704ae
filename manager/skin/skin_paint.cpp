/*
 * Renders a page into an off-screen image and supplies the drawing helpers its content callback
 * can use. RenderSkinnedPage sizes the image in device pixels and then sets its ratio, so all
 * later painting is in page coordinates. The SkinPicture overloads of DrawStretched let
 * SkinPicture::For choose the resolution from that ratio, while the QImage overloads draw the
 * image they are given. The text helpers measure with the painter's own font and device.
 */
#include "manager/skin/skin_paint.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "manager/skin/skin_button.h"

namespace tesl {

qreal DefaultDevicePixelRatio() {
    return qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
}

QImage RenderSkinnedPage(const SkinnedFrame& frame, const PageContent& content,
                         std::initializer_list<const SkinButton*> buttons) {
    const qreal ratio =
        frame.devicePixelRatio > 0 ? frame.devicePixelRatio : DefaultDevicePixelRatio();
    // Rounded up so that a fractional ratio cuts nothing off: a width of 101 at 1.5 gives 152
    // device pixels, not 151.
    QImage page(QSize(static_cast<int>(std::ceil(frame.clientSize.width() * ratio)),
                      static_cast<int>(std::ceil(frame.clientSize.height() * ratio))),
                QImage::Format_RGB32);
    // An empty client size or a failed allocation gives a null image, which a painter cannot draw
    // on.
    if (page.isNull())
        return page;
    // Must precede the painter, which takes its scaling from the image when it begins.
    page.setDevicePixelRatio(ratio);
    page.fill(frame.baseColour);
    QPainter painter(&page);
    DrawStretched(painter, frame.background, SkinRect{0, 0, kPageWidth, kPageHeight});
    if (content)
        content(painter);
    for (const SkinButton* button : buttons) {
        if (button != nullptr)
            button->Draw(painter);
    }
    painter.end();
    return page;
}

void DrawStretched(QPainter& painter, const SkinPicture* picture, const SkinRect& rect) {
    if (picture == nullptr || rect.Empty())
        return;
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatio() : 1.0;
    const QImage& image = picture->For(ratio);
    if (image.isNull())
        return;
    // Copied pixel for pixel where the image has the device size of the rectangle; smoothed
    // where it must be scaled on a high-density device.
    const QSize deviceSize(static_cast<int>(std::lround(rect.Width() * ratio)),
                           static_cast<int>(std::lround(rect.Height() * ratio)));
    // At ratio 2 a 20 x 20 rectangle needs 40 x 40, which a doubled image matches, so it is
    // copied; at 1.5 it needs 30 x 30 and is smoothed. At ratio 1 smoothing stays off even if the
    // sizes differ.
    const bool smooth = ratio != 1.0 && image.size() != deviceSize;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.drawImage(rect.ToQRect(), image);
    painter.restore();
}

void DrawStretched(QPainter& painter, const SkinPicture& picture, int left, int top, int width,
                   int height) {
    DrawStretched(painter, &picture, SkinRect{left, top, left + width, top + height});
}

void DrawStretched(QPainter& painter, const QImage* image, const SkinRect& rect) {
    if (image == nullptr || image->isNull() || rect.Empty())
        return;
    painter.drawImage(rect.ToQRect(), *image);
}

void DrawStretched(QPainter& painter, const QImage& image, int left, int top, int width,
                   int height) {
    DrawStretched(painter, &image, SkinRect{left, top, left + width, top + height});
}

namespace {

// Centring halves the advance in whole pixels: x = 100 with an advance of 31 starts at 85.
int LineLeft(const QFontMetrics& metrics, int x, TextAlign align, const QString& text) {
    return align == TextAlign::Center ? x - metrics.horizontalAdvance(text) / 2 : x;
}

}  // namespace

void DrawTextAt(QPainter& painter, int x, int y, TextAlign align, const QString& text) {
    const QFontMetrics metrics(painter.font(), painter.device());
    // drawText places the baseline, so the ascent is added to the top of the line.
    painter.drawText(LineLeft(metrics, x, align, text), y + metrics.ascent(), text);
}

void DrawTextAtOpaque(QPainter& painter, int x, int y, TextAlign align, const QString& text,
                      const QColor& background) {
    const QFontMetrics metrics(painter.font(), painter.device());
    const int left = LineLeft(metrics, x, align, text);
    painter.fillRect(left, y, metrics.horizontalAdvance(text), metrics.height(), background);
    painter.drawText(left, y + metrics.ascent(), text);
}

QFont SkinFont(const QString& family, int cellHeight, bool bold) {
    QFont font(family);
    font.setBold(bold);
    font.setPixelSize(std::max(1, cellHeight));
    // The cell of a font is taller than its em square by its leading; measure it once and scale,
    // then step down where the rounded metrics still exceed the cell (16 scales to 15, whose
    // line is 17 in Arial's metrics), so that rows sized by the font keep their pitch.
    const int measured = QFontMetrics(font).height();
    if (measured > cellHeight && cellHeight > 0) {
        int pixels =
            static_cast<int>(std::lround(cellHeight * static_cast<double>(cellHeight) / measured));
        font.setPixelSize(std::max(1, pixels));
        // Stops at one pixel even if that line is still too tall, since Qt rejects a pixel size of
        // zero.
        while (pixels > 1 && QFontMetrics(font).height() > cellHeight)
            font.setPixelSize(--pixels);
    }
    return font;
}

}  // namespace tesl
