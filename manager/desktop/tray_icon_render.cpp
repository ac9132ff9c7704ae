/*
 * Condenses a battery snapshot, the countdown state and the link state into a small view value,
 * then derives both the picture and the tip from that value alone. TrayIconViewOf does the reading
 * and arithmetic; the drawing and text functions only choose by its fields. Nothing is kept
 * between calls, so equal views give the same look and a caller can compare views to skip a
 * redraw.
 */
#include "manager/desktop/tray_icon_render.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace tesl {
namespace {

constexpr std::int32_t kTimeNotAvailable = 65535;
constexpr int kLowUpTo = 25;

// The first match wins: a link that is not live greys out even an open countdown, and a low-power
// episode stays red on external power.
QColor FillColour(const TrayIconView& view) {
    if (view.link != EcLink::Live)
        return QColor(0x9A, 0x9A, 0x9A);
    if (view.lowPower || view.countdownOpen)
        return QColor(0xE0, 0x20, 0x20);
    if (view.externalPower)
        return QColor(0x2E, 0xA0, 0x43);
    return view.percent <= kLowUpTo ? QColor(0xF0, 0x8C, 0x00) : QColor(0x2F, 0x6F, 0xC0);
}

// Whole hours and the remainder: 290 gives "4 hr 50 min", 45 gives "0 hr 45 min". TrayTip passes
// no negative value.
std::string Duration(int minutes) {
    return std::to_string(minutes / 60) + " hr " + std::to_string(minutes % 60) + " min";
}

}  // namespace

TrayIconView TrayIconViewOf(const BatterySnapshot& snapshot, bool countdownOpen, EcLink link) {
    TrayIconView view;
    view.externalPower = snapshot.externalPower;
    view.lowPower = snapshot.lowPower;
    view.countdownOpen = countdownOpen;
    view.link = link;
    int sum = 0;
    for (const PackReading& pack : snapshot.packs) {
        if (pack.state == PackState::NotPresent)
            continue;
        ++view.packs;
        sum += pack.percent;
        view.charging = view.charging || pack.state == PackState::Charging;
        // The longest time counts, not the sum: packs in use with 90 and 200 minutes give 200. The
        // marker value must be skipped, or it would win every comparison.
        if (pack.state == PackState::InUse && pack.timeToEmpty != kTimeNotAvailable)
            view.minutesLeft = std::max(view.minutesLeft, static_cast<int>(pack.timeToEmpty));
    }
    // Integer division drops the fraction: 50 and 71 give 60. The test for packs also keeps the
    // division from a zero divisor.
    view.percent = view.packs > 0 ? std::clamp(sum / view.packs, 0, 100) : 0;
    // Cleared so that a changing time, which the tip does not show on external power, cannot make
    // two views differ.
    if (view.externalPower)
        view.minutesLeft = -1;
    return view;
}

QImage RenderTrayIcon(const TrayIconView& view, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // All coordinates are on a 16-unit grid; at 24 pixels a unit is 1.5 pixels, so the body is
    // 18.75 pixels wide.
    const qreal unit = size / 16.0;
    // The body lies across the icon, its terminal on the right.
    const QRectF body(1 * unit, 4 * unit, 12.5 * unit, 8 * unit);
    const QRectF terminal(13.5 * unit, 6.5 * unit, 1.5 * unit, 3 * unit);
    const QColor outline =
        view.link == EcLink::Live ? QColor(0x30, 0x30, 0x30) : QColor(0x80, 0x80, 0x80);
    painter.setPen(QPen(outline, std::max<qreal>(1.0, unit)));
    painter.setBrush(QColor(0xFF, 0xFF, 0xFF, 0xD0));
    painter.drawRoundedRect(body, 1.5 * unit, 1.5 * unit);
    painter.setPen(Qt::NoPen);
    painter.setBrush(outline);
    painter.drawRect(terminal);

    const QRectF inside = body.adjusted(1.5 * unit, 1.5 * unit, -1.5 * unit, -1.5 * unit);
    // A charge of 3 is drawn as 8, while the tip still says 3.
    const int shown = view.packs > 0 ? std::max(view.percent, 8) : 0;  // a sliver stays visible
    QRectF level = inside;
    level.setWidth(inside.width() * shown / 100.0);
    painter.setBrush(FillColour(view));
    painter.drawRect(level);

    if (view.externalPower && view.link == EcLink::Live) {
        // A bolt over the body: mains are present.
        QPainterPath bolt;
        bolt.moveTo(8.2 * unit, 3.0 * unit);
        bolt.lineTo(5.2 * unit, 8.6 * unit);
        bolt.lineTo(7.4 * unit, 8.6 * unit);
        bolt.lineTo(6.6 * unit, 13.0 * unit);
        bolt.lineTo(9.8 * unit, 7.2 * unit);
        bolt.lineTo(7.6 * unit, 7.2 * unit);
        bolt.closeSubpath();
        painter.setPen(QPen(QColor(0x30, 0x30, 0x30), std::max<qreal>(0.8, unit * 0.6)));
        painter.setBrush(QColor(0xFF, 0xD7, 0x00));
        painter.drawPath(bolt);
    }
    return image;
}

QIcon TrayIconOf(const TrayIconView& view) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(RenderTrayIcon(view, size)));
    return icon;
}

std::string TrayTip(const TrayIconView& view) {
    std::string tip = "Tesl \u2014 ";
    if (view.link == EcLink::NotResponding)
        return tip + "EC not responding";
    if (view.link == EcLink::DriverNotRunning)
        return tip + "EC driver not running";
    // Returns before the percentage is added, since the 0 of a view without packs would read as an
    // empty battery.
    if (view.packs == 0)
        return tip + (view.externalPower ? "no battery, on external power" : "no battery");
    tip += std::to_string(view.percent) + " %, ";
    if (view.externalPower) {
        // Charging is tested first, so a pack still charging at 100 is not called full.
        tip += view.charging ? "charging" : view.percent >= 100 ? "full" : "on external power";
    } else {
        tip += "on battery";
        if (view.minutesLeft >= 0)
            tip += ", " + Duration(view.minutesLeft) + " left";
    }
    if (view.countdownOpen)
        tip += ", shutting down";
    return tip;
}

}  // namespace tesl
