// The countdown window's pure render step.
#include <gtest/gtest.h>

#include <QPainter>

#include <cstdlib>

#include "manager/desktop/battery_page_view.h"
#include "manager/desktop/countdown_render.h"
#include "manager/skin/skin_paint.h"
#include "platform/qt/dialog_units.h"
#include "tests/desktop/support/pixels.h"

namespace tesl {
namespace {

using testing::AllColour;
using testing::CountColour;
using testing::SameArea;

// The size is given in dialog units. The expected 293 x 101 pixels fit factors of 1.5 across and
// 1.625 down: 292.5 and 100.75, rounded.
const QSize kClient = platform::DuSize(195, 62);

// One line drawn alone on the window's fill, where the window draws it.
QImage LineAlone(const QString& text, int y) {
    // The image has no border, so it can be compared with the real window just inside the 2-pixel
    // frame; that is why the bands in the tests run from x 2 to the width minus 2.
    QImage image(kClient, QImage::Format_RGB32);
    image.fill(kCountdownFill);
    QPainter painter(&image);
    painter.setFont(SkinFont(QStringLiteral("Arial"), kCountdownFontPixels, true));
    painter.setPen(Qt::black);
    DrawTextAt(painter, kClient.width() / 2, y, TextAlign::Center, text);
    return image;
}

TEST(CountdownRender, ConvertedSizeBorderFillAndBothLines) {
    EXPECT_EQ(kClient, QSize(293, 101));
    // The first value is the count and the second the limit in percent.
    const QImage image = RenderCountdown({30, 7}, kClient);
    ASSERT_EQ(image.size(), kClient);
    const int w = kClient.width();
    const int h = kClient.height();
    // Right and bottom edges are exclusive. With 293 x 101 pixels, the frame's last strips are
    // columns 291 and 292 and rows 99 and 100.
    EXPECT_TRUE(AllColour(image, {0, 0, 2, h}, 0x000000));
    EXPECT_TRUE(AllColour(image, {0, 0, w, 2}, 0x000000));
    EXPECT_TRUE(AllColour(image, {0, h - 2, w, h}, 0x000000));
    EXPECT_TRUE(AllColour(image, {w - 2, 0, w, h}, 0x000000));
    EXPECT_TRUE(AllColour(image, {2, 2, w - 2, 16}, kCountdownFill));
    EXPECT_TRUE(AllColour(image, {2, 60, w - 2, h - 2}, kCountdownFill));

    const SkinRect lowPowerBand{2, 17, w - 2, 39};
    const SkinRect countBand{2, 40, w - 2, 60};
    // Makes sure that there is text in both bands before they are compared.
    EXPECT_GT(CountColour(image, lowPowerBand, 0x000000), 50);
    EXPECT_GT(CountColour(image, countBand, 0x000000), 50);
    EXPECT_TRUE(
        SameArea(image, LineAlone(QStringLiteral("Low Power ShutDown (< 7 %)"), 17), lowPowerBand));
    EXPECT_TRUE(
        SameArea(image, LineAlone(QStringLiteral("Shutdown Countdown   30"), 40), countBand));
}

TEST(CountdownRender, TheCountAndTheLimitChangeTheirLines) {
    const QSize size = kClient;
    const QImage a = RenderCountdown({30, 7}, size);
    const QImage b = RenderCountdown({12, 9}, size);
    // The count must change the lower band; the two comparisons after it then check that each new
    // value, 12 and 9, stands in its own line.
    EXPECT_FALSE(SameArea(a, b, {2, 40, size.width() - 2, 60}));
    EXPECT_TRUE(SameArea(b, LineAlone(QStringLiteral("Shutdown Countdown   12"), 40),
                         {2, 40, size.width() - 2, 60}));
    EXPECT_TRUE(SameArea(b, LineAlone(QStringLiteral("Low Power ShutDown (< 9 %)"), 17),
                         {2, 17, size.width() - 2, 39}));
}

TEST(CountdownRender, AFailedPowerOffReplacesTheLimitLine) {
    // The third value reports the failed power-off. It takes over the upper line, while the count
    // stays visible below, here at 0.
    const QImage image = RenderCountdown({0, 7, true}, kClient);
    const SkinRect top{2, 17, kClient.width() - 2, 39};
    EXPECT_TRUE(SameArea(image, LineAlone(QStringLiteral("Power-off failed"), 17), top));
    EXPECT_TRUE(SameArea(image, LineAlone(QStringLiteral("Shutdown Countdown   0"), 40),
                         {2, 40, kClient.width() - 2, 60}));
}

}  // namespace
}  // namespace tesl

namespace tesl {
namespace {

// The window stands inside the page, centred across it, and leaves every pack's percentage
// and gauge in view.
TEST(CountdownPlacement, OverThePageClearOfTheChargeFigures) {
    const QRect window(CountdownTopLeftOnPage(kClient), kClient);
    EXPECT_TRUE(QRect(0, 0, kPageWidth, kPageHeight).contains(window));
    // QRect::right() is the last column inside the window, hence the page width minus 1. The two
    // margins may differ by one pixel, since an odd remainder cannot be halved.
    EXPECT_LE(std::abs(window.left() - (kPageWidth - 1 - window.right())), 1);
    for (PackId pack : kAllPacks)
        EXPECT_FALSE(window.intersects(LayoutOf(pack).percentage.ToQRect()));
}

}  // namespace
}  // namespace tesl
