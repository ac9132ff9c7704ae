/*
 * Draws the countdown window's contents into an image. CountdownViewOf copies the few values
 * needed out of the countdown and the settings, and RenderCountdown works from that copy and the
 * window's size, so it never touches the countdown itself. Placing the window over the page is a
 * separate calculation.
 */
#include "manager/desktop/countdown_render.h"

#include <QPainter>
#include <cmath>

#include "manager/skin/skin_paint.h"

namespace tesl {

QPoint CountdownTopLeftOnPage(QSize windowSize) {
    // A window wider than the page gets a negative x and so overhangs both sides.
    return {(kPageWidth - windowSize.width()) / 2, kCountdownTopOnPage};
}

// Only the Failed state changes the text; every other power-off state keeps the usual low-power
// line.
CountdownView CountdownViewOf(const ShutdownCountdown& countdown, const AppSettings& settings) {
    return {countdown.Remaining(), settings.iShowDownValue,
            countdown.GetPowerOffState() == PowerOffState::Failed};
}

QImage RenderCountdown(const CountdownView& view, QSize clientSize, qreal devicePixelRatio) {
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : DefaultDevicePixelRatio();
    // Rounded up so that a fractional edge still has a pixel: 301 wide at ratio 1.25 is 376.25,
    // which becomes 377.
    QImage image(QSize(static_cast<int>(std::ceil(clientSize.width() * ratio)),
                       static_cast<int>(std::ceil(clientSize.height() * ratio))),
                 QImage::Format_RGB32);
    // Set before the painter is opened, so that the border, font and line positions below stay in
    // window units at any ratio.
    image.setDevicePixelRatio(ratio);
    image.fill(kCountdownFill);
    QPainter painter(&image);
    const int w = clientSize.width();
    const int h = clientSize.height();
    // Left, top, bottom, right, as the window draws them.
    painter.fillRect(0, 0, kCountdownBorder, h, Qt::black);
    painter.fillRect(0, 0, w, kCountdownBorder, Qt::black);
    painter.fillRect(0, h - kCountdownBorder, w, kCountdownBorder, Qt::black);
    painter.fillRect(w - kCountdownBorder, 0, kCountdownBorder, h, Qt::black);

    painter.setFont(SkinFont(QStringLiteral("Arial"), kCountdownFontPixels, true));
    painter.setPen(Qt::black);
    DrawTextAt(painter, w / 2, kCountdownLineY, TextAlign::Center,
               QString::fromStdString(CountdownText(view.remaining)));
    // Drawn second but stands above the countdown line, at y 17 against 40.
    DrawTextAt(painter, w / 2, kLowPowerLineY, TextAlign::Center,
               view.powerOffFailed
                   ? QString::fromLatin1(kPowerOffFailedText)
                   : QString::fromStdString(LowPowerShutdownText(view.showDownValue)));
    return image;
}

}  // namespace tesl
