// SkinButton: press and release as a table of cases, and what Draw puts on the page.
#include "manager/skin/skin_button.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <vector>

namespace tesl {
namespace {

// Drives SkinButton without a window: tests pass points to OnButtonDown and OnButtonUp and look at
// the pressed flag, the click result and the repaint requests. For drawing, the button is painted
// onto a small white page and single pixels are read back. Images supplies one plain colour per
// state, and Fixture connects those pictures and a recording owner callback to the button. The
// button holds pointers to the pictures, so the Images object must outlive the Fixture.
SkinPicture Solid(QRgb colour) {
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return {image, {}};
}

// The colours are distinct and fully opaque, so a pixel on the page equals the source pixel and
// names the image that was drawn.
struct Images {
    SkinPicture normal = Solid(0xFF0000FF);
    SkinPicture pressed = Solid(0xFF00FF00);
    SkinPicture disabled = Solid(0xFF808080);
    SkinPicture highlight = Solid(0xFFFFFF00);
};

// A button at (10, 10)-(30, 30) that records the repaints it asks for.
struct Fixture {
    // The owner callback captures this, so a copied Fixture would have a button that still records
    // into the original's repaints.
    explicit Fixture(const Images& images, bool withDisabled = true) {
        button.rect = SkinRect{10, 10, 30, 30};
        button.owner = [this](const SkinRect& r) { repaints.push_back(r); };
        button.normalImage = &images.normal;
        button.pressedImage = &images.pressed;
        button.disabledImage = withDisabled ? &images.disabled : nullptr;
        button.highlightImage = &images.highlight;
    }
    // (20, 20) is the middle of the button's rectangle; if nothing is drawn there, the page's
    // white comes back.
    QRgb DrawnCentre() const {
        QImage page(40, 40, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter painter(&page);
        button.Draw(painter);
        painter.end();
        return page.pixel(20, 20);
    }
    SkinButton button;
    std::vector<SkinRect> repaints;
};

struct ClickCase {
    const char* name;
    bool enabled;
    bool visible;
    QPoint down;
    QPoint up;
    bool clicked;
    bool pressedAfterDown;
    // 1 when the press is taken, 0 when it is ignored; the release adds one more in either case.
    int repaintsAfterDown;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClickCase; it makes failures show the case name.
void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << c.name;
}

class SkinButtonClick : public ::testing::TestWithParam<ClickCase> {};

TEST_P(SkinButtonClick, PressAndRelease) {
    const ClickCase& c = GetParam();
    Images images;
    Fixture f(images);
    f.button.enabled = c.enabled;
    f.button.visible = c.visible;
    f.button.OnButtonDown(c.down);
    EXPECT_EQ(f.button.pressed, c.pressedAfterDown);
    EXPECT_EQ(static_cast<int>(f.repaints.size()), c.repaintsAfterDown);
    // A click needs a press that was taken and a release inside. InThenOut fails on the second
    // condition, OutThenIn on the first.
    EXPECT_EQ(f.button.OnButtonUp(c.up), c.clicked);
    EXPECT_FALSE(f.button.pressed);
    // The release always repaints the button's rectangle, so it is drawn released again.
    ASSERT_EQ(static_cast<int>(f.repaints.size()), c.repaintsAfterDown + 1);
    EXPECT_EQ(f.repaints.back(), f.button.rect);
}

// The rectangle includes its left and top edges but not its right and bottom ones: (10, 10) hits,
// x = 30 misses. Case names become part of the test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkinButtonClick,
    ::testing::Values(
        ClickCase{"InAndIn", true, true, {15, 15}, {25, 25}, true, true, 1},
        ClickCase{"InThenOut", true, true, {15, 15}, {35, 15}, false, true, 1},
        ClickCase{"OutThenIn", true, true, {5, 5}, {15, 15}, false, false, 0},
        ClickCase{"RightEdgeIsOutside", true, true, {30, 15}, {15, 15}, false, false, 0},
        ClickCase{"TopLeftCornerIsInside", true, true, {10, 10}, {10, 10}, true, true, 1},
        ClickCase{"DisabledIgnoresPress", false, true, {15, 15}, {15, 15}, false, false, 0},
        ClickCase{"HiddenIgnoresPress", true, false, {15, 15}, {15, 15}, false, false, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SkinButton, PressAndReleaseInsideClicksExactlyOnce) {
    Images images;
    Fixture f(images);
    f.button.OnButtonDown({15, 15});
    EXPECT_TRUE(f.button.OnButtonUp({16, 16}));
    // The first release ended the press, so a second one at the same point has nothing to
    // complete.
    EXPECT_FALSE(f.button.OnButtonUp({16, 16}));
}

TEST(SkinButton, DrawsTheImageOfItsState) {
    Images images;
    Fixture f(images);
    EXPECT_EQ(f.DrawnCentre(), images.normal.standard.pixel(0, 0));
    // The highlight stays on from here to the end, so the later steps show what takes precedence
    // over it: pressed, then disabled, then hidden.
    f.button.highlighted = true;
    EXPECT_EQ(f.DrawnCentre(), images.highlight.standard.pixel(0, 0));
    f.button.OnButtonDown({15, 15});
    EXPECT_EQ(f.DrawnCentre(), images.pressed.standard.pixel(0, 0));
    // Released outside the rectangle: no click, but the press ends and the highlight image
    // returns.
    f.button.OnButtonUp({50, 50});
    EXPECT_EQ(f.DrawnCentre(), images.highlight.standard.pixel(0, 0));
    f.button.enabled = false;
    EXPECT_EQ(f.DrawnCentre(), images.disabled.standard.pixel(0, 0));
    f.button.visible = false;
    EXPECT_EQ(f.DrawnCentre(), qRgb(255, 255, 255));
}

TEST(SkinButton, DisabledWithoutDisabledImageDrawsTheNormalOneAndIgnoresPresses) {
    Images images;
    Fixture f(images, /*withDisabled=*/false);
    f.button.enabled = false;
    f.button.OnButtonDown({15, 15});
    EXPECT_FALSE(f.button.pressed);
    EXPECT_FALSE(f.button.OnButtonUp({15, 15}));
    // With no disabled image set, drawing falls back to the normal one.
    EXPECT_EQ(f.DrawnCentre(), images.normal.standard.pixel(0, 0));
}

TEST(SkinButton, StretchesIntoItsRectangleOnly) {
    Images images;
    Fixture f(images);
    QImage page(40, 40, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    f.button.Draw(painter);
    painter.end();
    // The 4 x 4 picture has to fill 20 x 20 pixels, 10 to 29 in both directions; 9 and 30 are the
    // first pixels outside.
    EXPECT_EQ(page.pixel(10, 10), images.normal.standard.pixel(0, 0));
    EXPECT_EQ(page.pixel(29, 29), images.normal.standard.pixel(0, 0));
    EXPECT_EQ(page.pixel(30, 30), qRgb(255, 255, 255));
    EXPECT_EQ(page.pixel(9, 9), qRgb(255, 255, 255));
}

TEST(SkinButton, WithoutOwnerOrImagesNothingBreaks) {
    SkinButton button;
    button.rect = SkinRect{0, 0, 10, 10};
    button.OnButtonDown({1, 1});
    // The click is reported even though no owner is there to receive the repaint request.
    EXPECT_TRUE(button.OnButtonUp({1, 1}));
    QImage page(10, 10, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    // With no image set, Draw leaves the page white.
    button.Draw(painter);
    painter.end();
    EXPECT_EQ(page.pixel(5, 5), qRgb(255, 255, 255));
}

}  // namespace
}  // namespace tesl
