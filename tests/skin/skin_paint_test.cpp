// The skinned page's render step: painting order, the background's fixed stretch, missing
// images, and texts placed as the pages give them.
#include "manager/skin/skin_paint.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>

#include "manager/skin/skin_button.h"

namespace tesl {
namespace {

QImage Solid(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// The bounding box of the pixels that are not `background`.
QRect InkBox(const QImage& image, QRgb background) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

TEST(RenderSkinnedPage, BaseThenBackgroundThenContentThenButtons) {
    const SkinPicture background{Solid(10, 10, qRgb(0, 0, 200)), {}};  // stretched to 634 x 450
    const SkinPicture buttonImage{Solid(2, 2, qRgb(0, 200, 0)), {}};
    SkinButton button;
    button.rect = SkinRect{100, 100, 120, 120};
    button.normalImage = &buttonImage;

    const QImage page = RenderSkinnedPage(
        {QSize(700, 480), kPageWhite, &background, 1.0},
        [](QPainter& p) { p.fillRect(QRect(50, 50, 100, 100), QColor(200, 0, 0)); }, {&button});

    ASSERT_EQ(page.size(), QSize(700, 480));
    EXPECT_EQ(page.pixel(0, 0), qRgb(0, 0, 200));
    EXPECT_EQ(page.pixel(633, 449), qRgb(0, 0, 200));
    EXPECT_EQ(page.pixel(634, 10), qRgb(255, 255, 255));  // beyond the stretch: base colour
    EXPECT_EQ(page.pixel(10, 450), qRgb(255, 255, 255));
    EXPECT_EQ(page.pixel(60, 60), qRgb(200, 0, 0));    // content over the background
    EXPECT_EQ(page.pixel(110, 110), qRgb(0, 200, 0));  // buttons over the content
}

TEST(RenderSkinnedPage, MissingBackgroundLeavesTheBaseColourAndTheContent) {
    const SkinPicture missing;
    const QImage page =
        RenderSkinnedPage({QSize(300, 200), kDialogGrey, &missing, 1.0},
                          [](QPainter& p) { p.fillRect(QRect(10, 10, 5, 5), Qt::black); });
    EXPECT_EQ(page.pixel(100, 100), kDialogGrey.rgb());
    EXPECT_EQ(page.pixel(12, 12), qRgb(0, 0, 0));
    const QImage none = RenderSkinnedPage({QSize(30, 20), kPageWhite, nullptr, 1.0}, nullptr);
    EXPECT_EQ(InkBox(none, qRgb(255, 255, 255)), QRect());
}

TEST(DrawStretched, FillsExactlyTheRectangleAndSkipsNullImages) {
    QImage page = Solid(40, 40, qRgb(255, 255, 255));
    QPainter painter(&page);
    DrawStretched(painter, Solid(3, 3, qRgb(1, 2, 3)), 5, 6, 31, 17);
    DrawStretched(painter, static_cast<const QImage*>(nullptr), SkinRect{0, 0, 40, 40});
    DrawStretched(painter, static_cast<const SkinPicture*>(nullptr), SkinRect{0, 0, 40, 40});
    DrawStretched(painter, SkinPicture{}, 0, 0, 40, 40);
    DrawStretched(painter, QImage(), 0, 0, 40, 40);
    painter.end();
    EXPECT_EQ(InkBox(page, qRgb(255, 255, 255)), QRect(5, 6, 31, 17));
}

TEST(DrawTextAt, TopAndCentreAsTheLayoutsGiveThem) {
    QImage page = Solid(200, 60, qRgb(255, 255, 255));
    QPainter painter(&page);
    painter.setFont(SkinFont(QStringLiteral("Arial"), 18, true));
    painter.setPen(QColor(85, 85, 85));
    DrawTextAt(painter, 100, 20, TextAlign::Center, QStringLiteral("Buzzer"));
    painter.end();
    const QRect ink = InkBox(page, qRgb(255, 255, 255));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.center().x(), 100, 2);
    EXPECT_GE(ink.top(), 20);
    EXPECT_LE(ink.bottom(), 20 + 18);
}

TEST(DrawTextAt, LeftAlignedStartsAtX) {
    QImage page = Solid(200, 40, qRgb(255, 255, 255));
    QPainter painter(&page);
    painter.setFont(SkinFont(QStringLiteral("Arial"), 12, true));
    painter.setPen(Qt::black);
    DrawTextAtOpaque(painter, 20, 10, TextAlign::Left, QStringLiteral("E-mail"),
                     QColor(255, 255, 255));
    painter.end();
    const QRect ink = InkBox(page, qRgb(255, 255, 255));
    EXPECT_GE(ink.left(), 20);
    EXPECT_LE(ink.left(), 22);
}

TEST(SkinFont, LineHeightIsTheCellHeight) {
    for (const int cell : {12, 14, 18, 20, 36}) {
        const QFont font = SkinFont(QStringLiteral("Arial"), cell, true);
        EXPECT_NEAR(QFontMetrics(font).height(), cell, 1) << cell;
        EXPECT_TRUE(font.bold());
    }
    // Never taller than the cell: a list whose rows take the font's line keeps their pitch.
    for (int cell = 8; cell <= 40; ++cell) {
        for (const bool bold : {false, true}) {
            const int line = QFontMetrics(SkinFont(QStringLiteral("Arial"), cell, bold)).height();
            EXPECT_LE(line, cell) << cell;
            EXPECT_GE(line, cell - 2) << cell;
        }
    }
}

}  // namespace
}  // namespace tesl

namespace tesl {
namespace {

// A picture whose two images differ in colour, so the drawn one is told apart.
SkinPicture TwoColoured(int width, int height) {
    QImage standard(width, height, QImage::Format_ARGB32_Premultiplied);
    standard.fill(qRgb(10, 20, 30));
    QImage doubled(width * 2, height * 2, QImage::Format_ARGB32_Premultiplied);
    doubled.fill(qRgb(200, 100, 50));
    // A checkerboard in the doubled one: any smoothing on its way to the page would mix it.
    for (int y = 0; y < doubled.height(); ++y) {
        for (int x = 0; x < doubled.width(); ++x) {
            if ((x + y) % 2 == 0)
                doubled.setPixel(x, y, qRgb(0, 0, 255));
        }
    }
    return {standard, doubled};
}

TEST(HighDensityPage, RenderedAtTheRatioInPagePixels) {
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const QImage page =
            RenderSkinnedPage({kPageSize, kPageWhite, nullptr, ratio},
                              [](QPainter& p) { p.fillRect(QRect(100, 100, 10, 10), Qt::black); });
        EXPECT_EQ(page.devicePixelRatio(), ratio);
        EXPECT_EQ(page.size(), QSize(static_cast<int>(std::ceil(634 * ratio)),
                                     static_cast<int>(std::ceil(450 * ratio))));
        EXPECT_EQ(page.deviceIndependentSize().toSize(), kPageSize);
        // Page coordinates: the square lands at 100 x ratio, 10 x ratio wide.
        const int at = static_cast<int>(100 * ratio);
        EXPECT_EQ(page.pixel(at, at), qRgb(0, 0, 0));
        EXPECT_EQ(page.pixel(at - 1, at), qRgb(255, 255, 255));
        EXPECT_EQ(page.pixel(static_cast<int>(110 * ratio), at), qRgb(255, 255, 255));
    }
}

// At ratio 2 the doubled picture is copied pixel for pixel (no blur), at ratio 1 the standard
// one; at 1.5 the doubled one is scaled down into the rectangle.
TEST(HighDensityPage, PicturesDrawnFromTheImageThatFitsTheDevice) {
    const SkinPicture picture = TwoColoured(31, 17);
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const QImage page =
            RenderSkinnedPage({kPageSize, kPageWhite, nullptr, ratio},
                              [&](QPainter& p) { DrawStretched(p, picture, 40, 30, 31, 17); });
        const QRect device(QPoint(static_cast<int>(40 * ratio), static_cast<int>(30 * ratio)),
                           QSize(static_cast<int>(31 * ratio), static_cast<int>(17 * ratio)));
        if (ratio == 1.0) {
            EXPECT_EQ(page.copy(device), picture.standard.convertToFormat(QImage::Format_RGB32));
        } else if (ratio == 2.0) {
            QImage drawn = page.copy(device);
            drawn.setDevicePixelRatio(1);
            EXPECT_EQ(drawn, picture.doubled.convertToFormat(QImage::Format_RGB32));
        } else {
            // Neither the standard colour nor white inside; the doubled pixels, mixed.
            const QRgb inner = page.pixel(device.center());
            EXPECT_NE(inner, qRgb(10, 20, 30));
            EXPECT_NE(inner, qRgb(255, 255, 255));
        }
        // Nothing outside the rectangle.
        EXPECT_EQ(page.pixel(device.left() - 1, device.top()), qRgb(255, 255, 255));
        EXPECT_EQ(page.pixel(static_cast<int>(std::ceil(71 * ratio)), device.bottom()),
                  qRgb(255, 255, 255));
    }
}

TEST(HighDensityPage, APictureWithoutADoubledImageIsScaledUp) {
    SkinPicture only = TwoColoured(4, 4);
    only.doubled = QImage();
    EXPECT_EQ(&only.For(2.0), &only.standard);
    SkinPicture lone = TwoColoured(4, 4);
    lone.standard = QImage();
    EXPECT_EQ(&lone.For(1.0), &lone.doubled);
    const QImage page = RenderSkinnedPage({QSize(20, 20), kPageWhite, nullptr, 2.0},
                                          [&](QPainter& p) { DrawStretched(p, only, 2, 2, 4, 4); });
    EXPECT_EQ(page.pixel(6, 6), qRgb(10, 20, 30));
}

}  // namespace
}  // namespace tesl
