// The shutdown countdown window's picture: a pure step from the countdown's state to an image,
// so that its painting is checked without a window system.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <cstdint>

#include "manager/core/app_settings.h"
#include "manager/core/shutdown_countdown.h"

namespace tesl {

inline constexpr QRgb kCountdownFill = 0xF0F0F0;
inline constexpr int kCountdownBorder = 2;
inline constexpr int kCountdownFontPixels = 16;
inline constexpr int kCountdownLineY = 40;
inline constexpr int kLowPowerLineY = 17;

struct CountdownView {
    std::int32_t remaining = kCountdownSeconds;
    std::int32_t showDownValue = 7;
    // The time is up and the power-off request failed: the machine stays on with its batteries
    // low, and the window must say so.
    bool powerOffFailed = false;
};

// Where the countdown window stands over the battery page (page coordinates of its top-left
// corner): centred across the page, its top under the packs' percentages and gauges, so that
// the charge figures stay in view while it counts.
inline constexpr int kCountdownTopOnPage = 272;
QPoint CountdownTopLeftOnPage(QSize windowSize);

CountdownView CountdownViewOf(const ShutdownCountdown& countdown, const AppSettings& settings);

// Light grey fill, a 2-pixel black border, then the two bold 16-pixel lines centred on the
// client area: "Shutdown Countdown   N" at y 40 and "Low Power ShutDown (< N %)" at y 17, or
// "Power-off failed" there once the power-off request failed.
// At `devicePixelRatio` (0: the application's, manager/skin/skin_paint.h).
QImage RenderCountdown(const CountdownView& view, QSize clientSize, qreal devicePixelRatio = 0);

}  // namespace tesl
