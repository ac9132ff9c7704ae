/*
 * Composes still pictures of the two pages and of the small images from fixed sample readings.
 * Each page function draws its background image, hands it to RenderSkinnedPage and paints texts,
 * gauges and badges over it in a callback, at pixel positions written out here. A pack's state
 * decides which of its readings appear as numbers and which as dashes. PreviewComposite sets both
 * pages of each entry side by side, and PreviewSheet lays out the remaining images enlarged.
 */
#include "manager/skin/artwork/skin_preview.h"

#include <QFontMetrics>
#include <QPainter>
#include <array>

#include "manager/skin/artwork/skin_artwork.h"
#include "manager/skin/skin_paint.h"

namespace tesl::artwork {
namespace {

const QColor kTextGrey{85, 85, 85};
const QColor kTextBlue{80, 132, 196};
const QColor kTextOrange{234, 84, 4};
const QColor kTextRed{255, 0, 0};

// The defaults describe an absent pack, so Pack(0) needs no readings. `minutes` holds a single
// time whose meaning follows the state: time to full when charging, time to empty when in use, and
// not shown in the other two states.
struct SamplePack {
    int state = 0;  // 0 not present, 1 in use, 2 standby, 3 charging
    int percent = 0;
    int temperature = 0;
    int minutes = 0;
    bool warning = false;
};
constexpr SamplePack Pack(int state, int percent = 0, int temperature = 0, int minutes = 0,
                          bool warning = false) {
    return SamplePack{state, percent, temperature, minutes, warning};
}

QImage Image(SkinImage id, const SkinTexts& t) {
    return DrawSkinImage(id, t);
}

// A negative count stands for an unknown time and gives dashes. Otherwise the count is split by
// 60, so 95 gives "1 hr 35 min". An entry not named English gets the Vietnamese form.
QString Time(const SkinTexts& t, int minutes) {
    const bool vi = t.entryName != QStringLiteral("English");
    if (minutes < 0)
        return vi ? QStringLiteral("-- Giờ -- phút") : QStringLiteral("-- hr -- min");
    return (vi ? QStringLiteral("%1 Giờ %2 phút") : QStringLiteral("%1 hr %2 min"))
        .arg(minutes / 60)
        .arg(minutes % 60);
}

// Takes the first step whose upper bound holds the percentage: 22 gives level 1 (BB25), 64 gives
// level 3 (BB75), and 10 already counts as BB25 because the lowest step ends at 9. One level
// indexes either table, so both must keep the same order.
SkinImage GaugeFor(int percent, bool charging) {
    static constexpr std::array<SkinImage, 5> kPlain = {
        SkinImage::BB10, SkinImage::BB25, SkinImage::BB50, SkinImage::BB75, SkinImage::BB100};
    static constexpr std::array<SkinImage, 5> kCharging = {
        SkinImage::BB10C, SkinImage::BB25C, SkinImage::BB50C, SkinImage::BB75C, SkinImage::BB100C};
    const int level = percent < 10    ? 0
                      : percent <= 25 ? 1
                      : percent <= 50 ? 2
                      : percent <= 75 ? 3
                                      : 4;
    return charging ? kCharging[level] : kPlain[level];
}

}  // namespace

QImage PreviewBatteryPage(const SkinTexts& t, bool lowPower) {
    const bool vi = t.entryName != QStringLiteral("English");
    // RenderSkinnedPage gets the address of this picture, so it has to be a named local that
    // outlives the call.
    const SkinPicture background{Image(SkinImage::BatteryMonitorBg, t), {}};
    // The three samples take different paths below: A charges at 64 %, B runs at 22 % with a
    // warning badge and an orange number, and C is absent and shows dashes.
    const std::array<SamplePack, 3> packs = {Pack(3, 64, 31, 95), Pack(1, 22, 35, 135, true),
                                             Pack(0)};
    const QImage info = Image(SkinImage::InfoIco, t);
    const QImage settings = Image(SkinImage::SettingsIcon, t);
    return RenderSkinnedPage({kPageSize, kPageWhite, &background}, [&](QPainter& p) {
        p.setPen(kTextGrey);
        p.setFont(SkinFont(QStringLiteral("Arial"), 18, true));
        DrawTextAt(p, 517, 48, TextAlign::Center, vi ? QStringLiteral("Rung") : "Buzzer");
        DrawStretched(p, Image(SkinImage::OnBtn, t), 558, 45, 63, 26);
        if (lowPower) {
            // The battery page's band under the pack columns.
            p.setFont(SkinFont(QStringLiteral("Arial"), 17, true));
            p.setPen(kTextRed);
            DrawTextAt(p, 317, 401, TextAlign::Center,
                       vi ? QStringLiteral("Dung lượng pin thấp hơn (< 10 %).")
                          : QStringLiteral("Your Battery Power is low (< 10 %)."));
            DrawTextAt(p, 317, 417, TextAlign::Center,
                       vi ? QStringLiteral("Nếu bạn không sạc ngay hoặc tìm một nguồn điện khác")
                          : QStringLiteral("If you don't plug in or find another power source."));
            DrawTextAt(p, 317, 433, TextAlign::Center,
                       vi ? QStringLiteral("Thiết bị sẽ lập tức tắt")
                          : QStringLiteral("It will shutdown automatically."));
        }
        p.setFont(SkinFont(QStringLiteral("Arial"), 14, true));
        p.setPen(kTextBlue);
        DrawTextAt(p, 120, 43, TextAlign::Center, QStringLiteral("192.168.10.27"));
        // Left edges per column, 130 or so pixels apart. Half a field's width is added below to
        // get its centre: 215 + 55 = 270 for the first percentage, 235 + 20 = 255 for its
        // temperature, 207 + 64 = 271 for its times.
        const int left[3] = {215, 345, 475};
        const int tempLeft[3] = {235, 365, 495};
        const int timeLeft[3] = {207, 336, 466};
        const int badgeLeft[3] = {227, 356, 486};
        // Each warning badge carries the name of its own pack, so the order here must match the
        // columns.
        const SkinImage warnings[3] = {SkinImage::BatteryWarningN1, SkinImage::BatteryWarningN2,
                                       SkinImage::BatteryWarningN3};
        for (int k = 0; k < 3; ++k) {
            const SamplePack& pack = packs[static_cast<std::size_t>(k)];
            // The badge is 75 wide, so an offset of 18 puts its middle at 55.5, over the column's
            // centre; it ends at y 171, above the percentage at 190.
            if (pack.warning)
                DrawStretched(p, Image(warnings[k], t), left[k] + 18, 129, 75, 42);
            const int centre = left[k] + 55;
            const int tempCentre = tempLeft[k] + 20;
            const int timeCentre = timeLeft[k] + 64;
            p.setFont(SkinFont(QStringLiteral("Arial"), 36, true));
            if (pack.state == 0) {
                p.setPen(kTextGrey);
                DrawTextAt(p, centre, 190, TextAlign::Center, QStringLiteral("--"));
            } else {
                // Only a pack in use turns orange at 25 % or less; a charging pack at the same
                // level stays blue.
                const QColor colour =
                    pack.state == 1 && pack.percent <= 25 ? kTextOrange : kTextBlue;
                p.setPen(colour);
                DrawTextAt(p, centre, 190, TextAlign::Center, QString::number(pack.percent));
                p.setFont(SkinFont(QStringLiteral("Arial"), 20, true));
                // Integer division comes first: 110 / 9 is 12, times 8 is 96, so the first sign is
                // centred at x 311 and y 205. Reordering the factors would give 97 and shift it.
                DrawTextAt(p, left[k] + (110 / 9) * 8, 190 + 75 / 5, TextAlign::Center,
                           QStringLiteral("%"));
                // Half of the gauge's 31 pixels, rounded down, centres it: x 255 to 286 around
                // 270.
                DrawStretched(p, Image(GaugeFor(pack.percent, pack.state == 3), t), centre - 15,
                              230, 31, 17);
            }
            p.setFont(SkinFont(QStringLiteral("Arial"), 18, true));
            p.setPen(kTextGrey);
            DrawTextAt(p, tempCentre, 278, TextAlign::Center,
                       pack.state == 0 ? QStringLiteral("--") : QString::number(pack.temperature));
            // The time to full is known only while charging and the time to empty below only while
            // in use, so at least one of the two rows shows dashes for a pack.
            DrawTextAt(p, timeCentre, 311, TextAlign::Center,
                       Time(t, pack.state == 3 ? pack.minutes : -1));
            DrawTextAt(p, timeCentre, pack.state == 0 ? 347 : 346, TextAlign::Center,
                       Time(t, pack.state == 1 ? pack.minutes : -1));
            const SkinImage badge = pack.state == 0   ? SkinImage::NotPresentIcons
                                    : pack.state == 1 ? SkinImage::InuseIcons
                                    : pack.state == 2 ? SkinImage::StandbyIcons
                                                      : SkinImage::ChargingIcons;
            DrawStretched(p, Image(badge, t), badgeLeft[k], 377, 80, 18);
        }
        DrawStretched(p, settings, 560, 8, 20, 20);
        DrawStretched(p, info, 595, 8, 20, 20);
    });
}

QImage PreviewRemotePage(const SkinTexts& t) {
    const SkinPicture background{Image(SkinImage::RemoteapBg, t), {}};
    const QImage degree = Image(SkinImage::DegreeC, t);
    struct Unit {
        const char* ip;
        const char* mac;
        std::array<SamplePack, 3> packs;
    };
    // The loop below runs over exactly three units, and the samples between them cover all four
    // states.
    const Unit units[] = {
        {"192.168.10.27",
         "00:1B:21:3A:4C:5D",
         {Pack(3, 64, 31, 95), Pack(1, 22, 35, 135), Pack(0)}},
        {"192.168.10.31",
         "00:1B:21:3A:61:0E",
         {Pack(1, 80, 29, 240), Pack(2, 100, 27), Pack(2, 97, 27)}},
        {"192.168.10.44", "00:1B:21:40:02:9F", {Pack(3, 12, 33, 170), Pack(0), Pack(0)}},
    };
    return RenderSkinnedPage({kPageSize, kPageWhite, &background}, [&](QPainter& p) {
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(13);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(0x55, 0x55, 0x55));
        for (int r = 0; r < 3; ++r) {
            // Units are 86 pixels apart and their pack rows 28, so the first unit starts at 95
            // with rows at y 100, 128 and 156, and the second starts at 181.
            const int top = 95 + 86 * r;
            DrawTextAt(p, 34, top + 28, TextAlign::Center, QString::number(r + 1));
            DrawTextAt(p, 129, top + 20, TextAlign::Center, QString::fromLatin1(units[r].ip));
            DrawTextAt(p, 129, top + 40, TextAlign::Center, QString::fromLatin1(units[r].mac));
            for (int k = 0; k < 3; ++k) {
                const SamplePack& pack = units[r].packs[static_cast<std::size_t>(k)];
                const int y = top + 28 * k + 5;
                // The pack's name from x 204, the temperature ending at x 286 and the degree
                // sign behind it on the number's baseline.
                const QFont number = p.font();
                // The name is set smaller and lighter than the numbers. Copying the current font
                // first lets the painter return to it before the temperature is measured and
                // drawn.
                QFont name = number;
                name.setPixelSize(11);
                name.setBold(false);
                p.setFont(name);
                const int baseline = QFontMetrics(number).ascent();
                // Text is placed by its top edge, so the smaller name is moved down by the
                // difference of the two ascents to share the number's baseline.
                DrawTextAt(p, 204, y + baseline - QFontMetrics(name).ascent(), TextAlign::Left,
                           t.packHeadings[static_cast<std::size_t>(k)]);
                p.setFont(number);
                const QString temperature =
                    pack.state == 0 ? QStringLiteral("--") : QString::number(pack.temperature);
                // Subtracting the text's width makes it end at x 286 whether it has one digit or
                // two, which keeps the degree sign at 288 in place for every row.
                DrawTextAt(p, 286 - QFontMetrics(number).horizontalAdvance(temperature), y,
                           TextAlign::Left, temperature);
                DrawStretched(p, degree, 288, y + baseline - kDegreeSignBaseline, 13, 12);
                const QString none = QStringLiteral("-- hr -- min");
                const auto hours = [](int m) {
                    return QStringLiteral("%1 hr %2 min").arg(m / 60).arg(m % 60);
                };
                DrawTextAt(p, 359, y, TextAlign::Center,
                           pack.state == 3 ? hours(pack.minutes) : none);
                DrawTextAt(p, 461, y, TextAlign::Center,
                           pack.state == 1 ? hours(pack.minutes) : none);
                const SkinImage badge = pack.state == 0   ? SkinImage::NotPresentIcons
                                        : pack.state == 1 ? SkinImage::InuseIcons
                                        : pack.state == 2 ? SkinImage::StandbyIcons
                                                          : SkinImage::ChargingIcons;
                DrawStretched(p, Image(badge, t), 524, y, 80, 18);
            }
        }
        DrawStretched(p, Image(SkinImage::InfoIco, t), 595, 8, 20, 20);
    });
}

// One row per entry, with a gap around and between the pages. Two entries need a height of 16 + 2
// * (kPageHeight + 16).
QImage PreviewComposite(const std::vector<SkinTexts>& entries) {
    constexpr int kGap = 16;
    const int width = kGap + 2 * (kPageWidth + kGap);
    const int height = kGap + static_cast<int>(entries.size()) * (kPageHeight + kGap);
    QImage sheet(width, height, QImage::Format_RGB32);
    sheet.fill(QColor(0x3A, 0x44, 0x52));
    QPainter p(&sheet);
    int y = kGap;
    for (const SkinTexts& t : entries) {
        // The low power band is off for the first entry and on for the rest. The test compares
        // addresses, so the loop must take entries by reference; a copy would never equal the
        // first.
        p.drawImage(kGap, y, PreviewBatteryPage(t, &t != &entries.front()));
        p.drawImage(2 * kGap + kPageWidth, y, PreviewRemotePage(t));
        y += kPageHeight + kGap;
    }
    return sheet;
}

// Images are drawn at their plain size and enlarged only when painted here, so that each source
// pixel shows as a block of `scale` by `scale`.
QImage PreviewSheet(const SkinTexts& t, int scale) {
    std::vector<QImage> images;
    for (std::size_t i = 0; i < kSkinImageCount; ++i) {
        const auto id = static_cast<SkinImage>(i);
        if (id != SkinImage::BatteryMonitorBg && id != SkinImage::RemoteapBg)
            images.push_back(DrawSkinImage(id, t));
    }
    constexpr int kColumns = 6;
    // 82 is the widest image, 80, plus the offset of 2; the row height of 46 leaves 2 pixels above
    // and below the tallest, 42.
    const int cell = 82 * scale;
    // Rounds up so that a partly filled last row gets its space: 31 images in 6 columns give (31 +
    // 5) / 6 = 6 rows.
    const int rows = (static_cast<int>(images.size()) + kColumns - 1) / kColumns;
    QImage sheet(kColumns * cell, rows * (46 * scale), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int col = static_cast<int>(i) % kColumns;
        const int row = static_cast<int>(i) / kColumns;
        const QImage& image = images[i];
        p.drawImage(QRect(col * cell + 2 * scale, row * 46 * scale + 2 * scale,
                          image.width() * scale, image.height() * scale),
                    image);
    }
    return sheet;
}

}  // namespace tesl::artwork
