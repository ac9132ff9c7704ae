// The pages on high-density panels and without a loadable skin: the pure render steps at device
// pixel ratios 1, 1.5 and 2 over the built-in artwork (the pixels of the generated skin), and
// the windows on an offscreen screen of ratio 2 (QT_SCALE_FACTOR=2, set before the program's
// application starts).
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <cstdlib>

#include "manager/core/app_settings.h"
#include "manager/core/battery_snapshot.h"
#include "manager/desktop/battery_page_render.h"
#include "manager/desktop/battery_page_view.h"
#include "manager/desktop/email_setting_dlg.h"
#include "manager/desktop/remote_page_render.h"
#include "manager/skin/artwork/skin_artwork.h"
#include "manager/skin/skin_paint.h"
#include "platform/testing/fake_data_protection.h"
#include "tests/mail/support/temp_dir.h"

namespace {

// Runs before main(), which makes the application: its screen has a device pixel ratio of 2.
const bool kScaledScreen = [] { return setenv("QT_SCALE_FACTOR", "2", 1) == 0; }();

}  // namespace

namespace tesl {
namespace {

class NoMail final : public AlertMailStarter {
  public:
    void StartMailJob(int, const std::string&) override {}
};

// The catalogue a start-up without any Language folder ends with.
CLoadImage BuiltInSkin(std::int32_t language) {
    CLoadImage images;
    artwork::FillFromBuiltInArtwork(images, language);
    return images;
}

QRect DeviceRect(const SkinRect& r, qreal ratio) {
    return QRect(QPoint(static_cast<int>(std::lround(r.left * ratio)),
                        static_cast<int>(std::lround(r.top * ratio))),
                 QSize(static_cast<int>(std::lround(r.Width() * ratio)),
                       static_cast<int>(std::lround(r.Height() * ratio))));
}

// The bounding box of the pixels of exactly `colour`.
QRect InkOf(const QImage& image, const QRect& area, QRgb colour) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

int NotWhite(const QImage& image, const SkinRect& area) {
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x)
            n += image.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
    }
    return n;
}

class HighDensityBatteryPage : public ::testing::TestWithParam<qreal> {
  protected:
    HighDensityBatteryPage() {
        PackReading& a = snapshot.pack(PackId::A);
        a.present = true;
        a.state = PackState::InUse;
        a.percent = 64;
        a.temperature = 31;
        a.timeToEmpty = 135;
        settings.iBuzzerSwitch = 1;
    }
    QImage Render(qreal ratio) const {
        SkinButton info;
        info.rect = kInfoButtonRect;
        info.normalImage = images.Ptr(SkinImage::InfoIco);
        const BatteryPageFonts fonts(settings.iLanguage);
        return RenderBatteryPage(BatteryPageItems({snapshot, settings, "10.0.0.7"}), images, fonts,
                                 {&info}, ratio);
    }
    BatterySnapshot snapshot;
    AppSettings settings;
    CLoadImage images = BuiltInSkin(0);
};

// Images come from the picture that fits (pixel for pixel at 1 and 2), and the texts keep their
// places and grow with the ratio.
TEST_P(HighDensityBatteryPage, ImagesAndTextsScaleWithTheRatio) {
    const qreal ratio = GetParam();
    const QImage page = Render(ratio);
    ASSERT_EQ(page.devicePixelRatio(), ratio);
    ASSERT_EQ(page.deviceIndependentSize().toSize(), kPageSize);

    const SkinRect pct = LayoutOf(PackId::A).percentage;
    const SkinRect gauge{(pct.left + pct.right) / 2 - 15, pct.top + 40,
                         (pct.left + pct.right) / 2 + 16, pct.top + 57};
    const SkinPicture& gaugePicture = *images.Ptr(SkinImage::BB75);
    QImage drawn = page.copy(DeviceRect(gauge, ratio));
    drawn.setDevicePixelRatio(1);
    if (ratio == 1.0 || ratio == 2.0) {
        // Where the picture is opaque (gauges have transparent corners), the page shows
        // exactly its pixels: no blur.
        const QImage& source = ratio == 1.0 ? gaugePicture.standard : gaugePicture.doubled;
        int opaque = 0;
        for (int y = 0; y < source.height(); ++y) {
            for (int x = 0; x < source.width(); ++x) {
                if (qAlpha(source.pixel(x, y)) == 255) {
                    ++opaque;
                    EXPECT_EQ(drawn.pixel(x, y) & 0xFFFFFF, source.pixel(x, y) & 0xFFFFFF)
                        << x << "," << y;
                }
            }
        }
        EXPECT_GT(opaque, 100 * ratio * ratio);
    }

    // The percentage's digits in the page's blue: the same box in page pixels at every ratio.
    const QImage base = Render(1.0);
    const QRect inkAt1 = InkOf(base, DeviceRect(pct, 1.0), kBlue);
    const QRect ink = InkOf(page, DeviceRect(pct, ratio), kBlue);
    ASSERT_FALSE(inkAt1.isEmpty());
    EXPECT_NEAR(ink.left() / ratio, inkAt1.left(), 1.5);
    EXPECT_NEAR(ink.top() / ratio, inkAt1.top(), 1.5);
    EXPECT_NEAR(ink.width() / ratio, inkAt1.width(), 2.0);
    EXPECT_NEAR(ink.height() / ratio, inkAt1.height(), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Ratios, HighDensityBatteryPage, ::testing::Values(1.0, 1.5, 2.0));

// Without any Language folder the pages keep their backgrounds, badges and buttons.
TEST(WithoutASkin, TheBuiltInArtworkDrawsThePagesWithTheirButtons) {
    for (const std::int32_t language : {0, 1}) {
        SCOPED_TRACE(language);
        const CLoadImage images = BuiltInSkin(language);
        SkinButton info;
        info.rect = kInfoButtonRect;
        info.normalImage = images.Ptr(SkinImage::InfoIco);
        SkinButton settingsButton;
        settingsButton.rect = kSettingsButtonRect;
        settingsButton.normalImage = images.Ptr(SkinImage::SettingsIcon);
        BatterySnapshot snapshot;
        AppSettings settings;
        settings.iLanguage = language;
        const BatteryPageFonts fonts(language);
        const QImage page = RenderBatteryPage(BatteryPageItems({snapshot, settings, ""}), images,
                                              fonts, {&settingsButton, &info}, 1.0);
        const QRgb white = qRgb(255, 255, 255);
        // The tab strip of the background, the buttons' artwork and the state badges.
        EXPECT_NE(page.pixel(300, 5), white);
        for (const SkinRect& r : {kInfoButtonRect, kSettingsButtonRect, kBuzzerSwitchArea,
                                  LayoutOf(PackId::B).stateBadge}) {
            EXPECT_GT(NotWhite(page, r), r.Width() * r.Height() / 4) << r.left;
        }
        const QImage remote = RenderRemotePage({}, images, info, 1.0);
        EXPECT_NE(remote.pixel(300, 5), white);  // its tab strip: the way back
        EXPECT_GT(NotWhite(remote, kRemoteInfoButtonRect), 100);
    }
}

// --- Windows on a screen of ratio 2 ----------------------------------------------------------

TEST(OnARatioTwoScreen, TheApplicationRendersPagesAtTwo) {
    ASSERT_TRUE(kScaledScreen);
    ASSERT_EQ(qGuiApp->devicePixelRatio(), 2.0) << "QT_SCALE_FACTOR=2 is not in effect";
    EXPECT_EQ(DefaultDevicePixelRatio(), 2.0);
    const CLoadImage images = BuiltInSkin(0);
    BatterySnapshot snapshot;
    AppSettings settings;
    const BatteryPageFonts fonts(0);
    // The battery page's widget renders without naming a ratio: the screen's.
    const QImage page =
        RenderBatteryPage(BatteryPageItems({snapshot, settings, ""}), images, fonts);
    EXPECT_EQ(page.size(), QSize(1268, 900));
    EXPECT_EQ(page.devicePixelRatio(), 2.0);
}

TEST(OnARatioTwoScreen, TheEmailWindowIsDrawnFromTheDoubledPictures) {
    mailtest::TempDir dir;
    platform::testing::FakeDataProtection protection;
    SettingsStore store{dir.File("Tesl.ini"), protection};
    AppSettings settings;
    NoMail mail;
    const CLoadImage images = BuiltInSkin(0);
    CEmailSettingDlg dialog({settings, store, mail, images});
    dialog.show();
    QApplication::processEvents();
    ASSERT_EQ(dialog.devicePixelRatioF(), 2.0);
    const QImage page = dialog.RenderPage(dialog.size());
    EXPECT_EQ(page.devicePixelRatio(), 2.0);
    EXPECT_EQ(page.size(), dialog.size() * 2);
    const QImage shot = dialog.grab().toImage();
    EXPECT_EQ(shot.size(), dialog.size() * 2);
    // The "Set Email" button: every opaque pixel of its doubled picture, unchanged.
    const SkinPicture& button = *images.Ptr(SkinImage::PowerBtn);
    const QPoint at(kSetEmailButtonRect.left * 2, kSetEmailButtonRect.top * 2);
    int opaque = 0;
    for (int y = 0; y < button.doubled.height(); ++y) {
        for (int x = 0; x < button.doubled.width(); ++x) {
            if (qAlpha(button.doubled.pixel(x, y)) == 255) {
                ++opaque;
                EXPECT_EQ(shot.pixel(at + QPoint(x, y)) & 0xFFFFFF,
                          button.doubled.pixel(x, y) & 0xFFFFFF);
            }
        }
    }
    EXPECT_GT(opaque, 1000);
}

}  // namespace
}  // namespace tesl
