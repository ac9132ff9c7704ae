/*
 * Paints the skin's pictures in code from shapes and translated texts. DrawSkinImage is the
 * centre: it picks a drawing function by image id, and that function starts from Canvas, which
 * fixes size and scale. Two paths lead out of it: DrawSkinPicture yields a single and a doubled
 * picture for the catalogue that FillFromBuiltInArtwork fills, and WriteLanguageEntry saves the
 * same pair as PNG files. Both go through AsFile, so they agree in opacity and colour tagging.
 * Coordinates are fixed in drawing-size pixels, partly as constants and partly as literals, so a
 * layout change has to touch both.
 */
#include "manager/skin/artwork/skin_artwork.h"

#include <QColorSpace>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <utility>

#include "manager/skin/skin_palette.h"

namespace tesl::artwork {
namespace {

using namespace tesl::palette;

// Colours of the artwork beyond the page palette.
const QColor kBar{0xEC, 0xF1, 0xF8};        // the tab bar
const QColor kSlate{0x6F, 0x82, 0x9B};      // standby badge
const QColor kAmberPale{0xFF, 0xF5, 0xDE};  // warning badge fill
const QColor kAmberDark{0xB8, 0x5C, 0x00};  // warning badge text
const QColor kSwitchOff{0xC6, 0xCF, 0xDB};

// Layout of the pages, in client pixels (left, top, right, bottom exclusive).
constexpr int kTabTop = 0;
constexpr int kTabBottom = 30;
constexpr int kBatteryTabRight = 150;
constexpr int kRemoteTabRight = 257;
// These three arrays are indexed by the same pack number and must stay in step. The gaps between
// columns come from here and from the 2 pixels that BatteryBackground takes off each side: pack 0
// spans 207 to 335 and its panel 209 to 333.
constexpr int kPackLeft[3] = {207, 336, 466};
constexpr int kPackRight[3] = {335, 464, 594};
constexpr int kTemperatureRight[3] = {275, 405, 535};
constexpr int kPanelTop = 88;
// The panels end above the band of the battery page's low-power lines (y 400 to 450).
constexpr int kPanelBottom = 399;
// Four rows of 86 pixels starting at y 95 have their tops at 95, 181, 267 and 353 and end at 439.
constexpr int kRemoteRowTop = 95;
constexpr int kRemoteRowHeight = 86;
// The rule between the address and the pack columns sits midway between the longest hardware
// address (centred on x 129) and the pack labels (centred on x 213).
constexpr int kRemoteColumnEdges[] = {12, 57, 197, 309, 409, 513, 618};

// The size is set in pixels rather than points, so the text keeps its proportion to the shapes
// whatever the screen resolution. The style hint lets Qt choose another sans-serif face where the
// named one is not installed.
QFont ArtFont(int pixelSize, bool bold) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// An empty image of the drawing size at `scale` device pixels per pixel: everything is drawn
// in drawing-size coordinates, so the doubled pictures are the same drawing, twice as fine.
QImage Canvas(SkinImage image, qreal scale) {
    // Rounding keeps the pixel size whole for fractional scales too. A 20 x 20 drawing at scale 2
    // becomes 40 x 40 pixels, while the painter still addresses it as 20 x 20 because of the
    // device pixel ratio.
    const SkinImageSize size = DrawingSize(image);
    QImage canvas(static_cast<int>(std::lround(size.width * scale)),
                  static_cast<int>(std::lround(size.height * scale)),
                  QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(scale);
    // A new QImage holds uninitialised memory, so the fill has to come before any painting.
    canvas.fill(Qt::transparent);
    return canvas;
}

// Text shrunk until it fits `width` (long translations stay inside their shapes).
QFont FittingFont(const QString& text, int pixelSize, bool bold, int width) {
    QFont font = ArtFont(pixelSize, bold);
    // The size drops one pixel at a time and stops at 7, so a very long text can still be wider
    // than the limit at that size. Widths are measured in drawing-size pixels, which gives both
    // scales the same font size.
    while (pixelSize > 7 && QFontMetrics(font).horizontalAdvance(text) > width) {
        font = ArtFont(--pixelSize, bold);
    }
    return font;
}

void Text(QPainter& p, const QRectF& box, int flags, const QString& text, const QFont& font,
          const QColor& colour) {
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, flags, text);
}

// --- Page backgrounds ----------------------------------------------------------------------

void TabBar(QPainter& p, const SkinTexts& t, bool batteryActive) {
    DrawTabBar(p, t, batteryActive ? kTabBattery : kTabRemote);
}

// The half-pixel inset puts the centre of the 1-pixel pen in the middle of a pixel row, so the
// straight edges stay sharp and the outline stays inside the box. Antialiasing is left off
// afterwards, not restored, so a caller that needs it must switch it on again.
void Panel(QPainter& p, const QRectF& box, const QColor& fill, qreal radius) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kLine, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.setRenderHint(QPainter::Antialiasing, false);
}

QImage BatteryBackground(const SkinTexts& t, qreal scale) {
    QImage image = Canvas(SkinImage::BatteryMonitorBg, scale);
    // White covers the transparent canvas completely, as this page is later stored without an
    // alpha channel.
    image.fill(kWhite);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    TabBar(p, t, true);

    // The unit's address is drawn centred at (120, 43); its caption goes under it.
    // It must end before x 170, where the low-power lines begin.
    Text(p, QRectF(70, 62, 100, 14), Qt::AlignHCenter | Qt::AlignTop, t.addressCaption,
         FittingFont(t.addressCaption, 11, false, 96), kGreyMid.darker(120));

    // Pack columns: a panel for each, its heading, and rules between the rows the page fills.
    for (int k = 0; k < 3; ++k) {
        // For the first pack this gives a panel from x 209 to 333 and y 88 to 399. The heading,
        // rules and underline are placed relative to it, so they follow when a column moves.
        const QRectF panel(kPackLeft[k] + 2, kPanelTop, kPackRight[k] - kPackLeft[k] - 4,
                           kPanelBottom - kPanelTop);
        Panel(p, panel, kPanel, 10);
        Text(p, QRectF(panel.left(), kPanelTop + 6, panel.width(), 20), Qt::AlignCenter,
             t.packHeadings[k], ArtFont(kPackHeadingPixels, true), kInk);
        p.fillRect(QRectF(panel.left() + 12, kPanelTop + 30, panel.width() - 24, 2), kBlue);
        for (const int y : {272, 300, 372})
            p.fillRect(QRectF(panel.left() + 10, y, panel.width() - 20, 1), kLine);
        // The page centres the temperature in its area; the unit follows it.
        Text(p, QRectF(kTemperatureRight[k] + 2, 279, 24, 18), Qt::AlignLeft | Qt::AlignVCenter,
             t.degreeUnit, ArtFont(14, true), kGrey);
    }

    // Row labels, left of the columns, on the rows' centres.
    struct Row {
        const QString& label;
        int centre;
    };
    // Each centre must match the height at which the page draws that row's value. The temperature
    // row at 288, for example, is also the middle of the degree unit's box above, which runs from
    // 279 to 297. The rows refer to the strings in the texts without copying them, which is fine
    // for a table that lives only within this call.
    const Row rows[] = {{t.chargeRow, 222},
                        {t.temperatureRow, 288},
                        {t.timeToFullRow, 320},
                        {t.timeToEmptyRow, 355},
                        {t.stateRow, 386}};
    for (const Row& row : rows) {
        p.fillRect(QRect(16, row.centre - 8, 3, 16), kBlue);
        // The box ends at x 202, short of the first panel at 209, and the font shrinks to the same
        // 176 pixels, so a long translation does not run under the panel.
        Text(p, QRectF(26, row.centre - 10, 176, 20), Qt::AlignLeft | Qt::AlignVCenter, row.label,
             FittingFont(row.label, 13, true, 176), kGrey);
    }
    return image;
}

QImage RemoteBackground(const SkinTexts& t, qreal scale) {
    QImage image = Canvas(SkinImage::RemoteapBg, scale);
    image.fill(kWhite);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    TabBar(p, t, false);

    Text(p, QRectF(14, 36, 560, 20), Qt::AlignLeft | Qt::AlignVCenter, t.remoteCaption,
         ArtFont(13, true), kInk);

    // Column heads.
    Panel(p, QRectF(8, 62, 618, 30), kBlueLight, 6);
    // The order of the headings is the order of the columns. Six headings need the seven entries
    // of kRemoteColumnEdges, because column c reaches from edge c to edge c + 1.
    const QString heads[] = {t.unitColumn,       t.addressColumn,     t.packColumn,
                             t.timeToFullColumn, t.timeToEmptyColumn, t.stateColumn};
    for (int c = 0; c < 6; ++c) {
        const int left = kRemoteColumnEdges[c];
        const int right = kRemoteColumnEdges[c + 1];
        Text(p, QRectF(left, 62, right - left, 30), Qt::AlignCenter, heads[c],
             FittingFont(heads[c], 12, true, right - left - 6), kInk);
    }

    // Four rows, alternately tinted, with faint column rules and a chip for the row number.
    for (int r = 0; r < 4; ++r) {
        // The tint goes down first because the rules and the chip lie on top of it. The column
        // rules start at index 1 and stop at 5, which leaves the outer edges open.
        const int top = kRemoteRowTop + kRemoteRowHeight * r;
        if (r % 2 == 0)
            p.fillRect(QRect(8, top, 618, kRemoteRowHeight), kPanel);
        p.fillRect(QRect(8, top + kRemoteRowHeight - 1, 618, 1), kLine);
        for (int c = 1; c < 6; ++c)
            p.fillRect(QRect(kRemoteColumnEdges[c], top + 10, 1, kRemoteRowHeight - 20), kLine);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(kLine, 1));
        p.setBrush(kWhite);
        // The chip's centre is the middle of the first column, (12 + 57) / 2 = 34.5. In the top
        // row it lies at y 131 and, with its radius of 14, reaches from 117 to 145.
        p.drawEllipse(QPointF(34.5, top + 36), 14, 14);
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    return image;
}

// --- Gauges --------------------------------------------------------------------------------

QPolygonF Bolt(const QRectF& box) {
    const auto at = [&](qreal x, qreal y) {
        return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
    };
    return QPolygonF() << at(0.62, 0.0) << at(0.12, 0.58) << at(0.45, 0.58) << at(0.36, 1.0)
                       << at(0.88, 0.40) << at(0.55, 0.40);
}

QImage Gauge(SkinImage id, int level, bool charging, qreal scale) {
    QImage image = Canvas(id, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Body 28 x 17 with a terminal on the right; the inner well is 24 x 13.
    p.setPen(QPen(kInk, 1.4));
    p.setBrush(kWhite);
    p.drawRoundedRect(QRectF(0.7, 0.7, 26.6, 15.6), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRoundedRect(QRectF(27.6, 5, 3.2, 7), 1, 1);
    // Charging takes precedence over the level, so a gauge at 10 is green while charging and
    // orange otherwise. The limit is inclusive: 25 is still orange and 50 is blue.
    const QColor fill = charging ? kGreen : (level <= 25 ? kOrange : kBlue);
    // A full gauge is 23 pixels wide, from x 2.5 to 25.5, and level 10 gives 2.3. The lower bound
    // of 2 keeps a visible sliver for levels under about 9.
    const qreal width = 23.0 * level / 100.0;
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(2.5, 2.5, std::max<qreal>(width, 2.0), 12), 1.5, 1.5);
    if (charging) {
        // The white edge sets the bolt apart from the green fill behind it.
        p.setPen(QPen(kWhite, 1.0));
        p.setBrush(kAmber);
        p.drawPolygon(Bolt(QRectF(8.5, 1.5, 10, 14)));
    }
    return image;
}

// --- Badges --------------------------------------------------------------------------------

QImage StateBadge(SkinImage id, const QString& label, const QColor& fill, bool outlined,
                  qreal scale) {
    QImage image = Canvas(id, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // An outlined badge is always white with grey text; the fill colour counts only for a solid
    // one.
    if (outlined) {
        p.setPen(QPen(kGreyMid, 1.2));
        p.setBrush(kWhite);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
    }
    // A radius of half the height, 8.4 of 16.8, turns the ends into half circles. The inset of 0.6
    // is half the outline's pen, so the stroke ends at 0 and 80. The label is held to 70 pixels to
    // stay clear of the rounded ends.
    p.drawRoundedRect(QRectF(0.6, 0.6, 78.8, 16.8), 8.4, 8.4);
    Text(p, QRectF(0, 0, 80, 18), Qt::AlignCenter, label, FittingFont(label, 11, true, 70),
         outlined ? kGrey : kWhite);
    return image;
}

QImage WarningBadge(SkinImage id, const QString& pack, const QString& line, qreal scale) {
    QImage image = Canvas(id, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kAmber, 1.4));
    p.setBrush(kAmberPale);
    p.drawRoundedRect(QRectF(0.7, 0.7, 73.6, 40.6), 6, 6);
    // A warning triangle with its exclamation mark.
    QPolygonF triangle;
    triangle << QPointF(13, 4.5) << QPointF(21.5, 19) << QPointF(4.5, 19);
    p.setPen(QPen(kAmber, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kAmber);
    p.drawPolygon(triangle);
    p.setPen(QPen(kWhite, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(13, 9.5), QPointF(13, 14));
    // With a round cap, a single point is painted as a dot as wide as the pen, 1.8 pixels, which
    // makes the foot of the exclamation mark.
    p.drawPoint(QPointF(13, 16.7));
    // The pack name starts at x 24, just right of the triangle, whose base ends at 21.5. The
    // warning line takes the full width underneath.
    Text(p, QRectF(24, 3, 49, 18), Qt::AlignLeft | Qt::AlignVCenter, pack,
         FittingFont(pack, 12, true, 48), kInk);
    Text(p, QRectF(2, 22, 71, 16), Qt::AlignCenter, line, FittingFont(line, 11, true, 68),
         kAmberDark);
    return image;
}

// --- Buttons and signs ---------------------------------------------------------------------

QImage Switch(SkinImage id, bool on, const SkinTexts& t, qreal scale) {
    QImage image = Canvas(id, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(on ? kGreen : kSwitchOff);
    p.drawRoundedRect(QRectF(0.5, 0.5, 62, 25), 12.5, 12.5);
    // Both positions leave 3.5 pixels to the end of the track: 4 - 0.5 on the left and 62.5 - 59
    // on the right. The label box below takes the side the knob leaves free, so the two must
    // change together.
    const QRectF knob = on ? QRectF(39, 3, 20, 20) : QRectF(4, 3, 20, 20);
    // The faint shadow, 0.8 pixels lower, must be painted before the knob that covers most of it.
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(knob.translated(0, 0.8));
    p.setBrush(kWhite);
    p.drawEllipse(knob);
    const QString& label = on ? t.switchOn : t.switchOff;
    const QRectF box = on ? QRectF(4, 0, 34, 26) : QRectF(25, 0, 35, 26);
    Text(p, box, Qt::AlignCenter, label, FittingFont(label, 11, true, 32), on ? kWhite : kGrey);
    return image;
}

QImage InfoButton(SkinImage id, bool pressed, qreal scale) {
    QImage image = Canvas(id, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(pressed ? kInk : kBlue);
    p.drawEllipse(QRectF(0.5, 0.5, 19, 19));
    p.setBrush(kWhite);
    // The letter is built from a dot and a bar, both centred on x 10, so it does not depend on an
    // installed font.
    p.drawEllipse(QRectF(8.5, 3.8, 3, 3));
    p.drawRoundedRect(QRectF(8.6, 8.2, 2.8, 8.2), 1, 1);
    return image;
}

QImage SettingsButton(SkinImage id, qreal scale) {
    QImage image = Canvas(id, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF centre(10, 10);
    QPainterPath gear;
    constexpr int kTeeth = 8;
    // The outline takes 16 steps of 22.5 degrees, even ones at the outer radius for a tooth and
    // odd ones at the inner radius for a gap. The start is turned back by half a step, so the
    // first tooth spans -11.25 to 11.25 degrees and is centred on the x axis. Each step begins at
    // the angle where the last one ended but at the other radius, and the line joining them forms
    // the tooth's flank.
    for (int i = 0; i < kTeeth * 2; ++i) {
        const qreal angle = (i * M_PI) / kTeeth - M_PI / (2 * kTeeth);
        const qreal outer = 9.3;
        const qreal inner = 6.9;
        const qreal a0 = angle;
        const qreal a1 = angle + M_PI / kTeeth;
        const qreal r = (i % 2 == 0) ? outer : inner;
        const QPointF p0 = centre + QPointF(r * std::cos(a0), r * std::sin(a0));
        const QPointF p1 = centre + QPointF(r * std::cos(a1), r * std::sin(a1));
        if (i == 0)
            gear.moveTo(p0);
        else
            gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(centre, 3.0, 3.0);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    // Subtracting the hole leaves the hub transparent, so whatever lies behind the button shows
    // through.
    p.drawPath(gear.subtracted(hole));
    return image;
}

QImage PushButton(SkinImage id, bool pressed, qreal scale) {
    QImage image = Canvas(id, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The gradient runs from top to bottom in drawing-size coordinates, so the doubled picture
    // shades alike. The pressed state swaps the blues for dark tones.
    QLinearGradient face(0, 0, 0, 30);
    face.setColorAt(0, pressed ? kInk : kBlue.lighter(112));
    face.setColorAt(1, pressed ? kInk.darker(110) : kBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawEllipse(QRectF(0.5, 0.5, 29, 29));
    // A white arrow: "do it".
    p.setPen(QPen(kWhite, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // When pressed, the arrow moves 0.6 pixels right and down while the disc stays put, which
    // makes the button look pushed in.
    const qreal shift = pressed ? 0.6 : 0.0;
    p.drawLine(QPointF(9 + shift, 15 + shift), QPointF(20 + shift, 15 + shift));
    QPolygonF head;
    head << QPointF(15.5 + shift, 10 + shift) << QPointF(20.5 + shift, 15 + shift)
         << QPointF(15.5 + shift, 20 + shift);
    p.drawPolyline(head);
    return image;
}

QImage PercentSign(SkinImage id, const QColor& colour, qreal scale) {
    QImage image = Canvas(id, scale);
    QPainter p(&image);
    Text(p, QRectF(0, 0, 20, 20), Qt::AlignCenter, QStringLiteral("%"), ArtFont(20, true), colour);
    return image;
}

QImage DegreeSign(SkinImage id, qreal scale) {
    QImage image = Canvas(id, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kGrey, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(0.9, 0.9, 3.2, 3.2));
    // A "C" drawn as an arc so it stays crisp at this size.
    p.setPen(QPen(kGrey, 1.7, Qt::SolidLine, Qt::FlatCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
    // at 45 degrees and sweeping 270 leaves a quarter open on the right, the mouth of the letter.
    p.drawArc(QRectF(5.3, 1.4, 7.0, 9.4), 45 * 16, 270 * 16);
    return image;
}

}  // namespace

// Works on the caller's painter, so its state is saved and restored around the drawing. An
// activeTab outside 0 to 2 highlights no tab.
void DrawTabBar(QPainter& p, const SkinTexts& t, int activeTab) {
    p.save();
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(QRect(0, kTabTop, 634, kTabBottom), kBar);
    p.fillRect(QRect(0, kTabBottom - 1, 634, 1), kLine);
    const QRect tabs[3] = {
        QRect(0, 0, kBatteryTabRight, kTabBottom),
        QRect(kBatteryTabRight, 0, kRemoteTabRight - kBatteryTabRight, kTabBottom),
        QRect(kRemoteTabRight, 0, kHistoryTabRight - kRemoteTabRight, kTabBottom)};
    const QString labels[3] = {t.batteryTab, t.remoteTab, t.historyTab};
    for (int i = 0; i < 3; ++i) {
        const bool active = i == activeTab;
        if (active) {
            // The white area stops one row short, so the bar's bottom line stays visible at the
            // tab's corners. The underline then covers rows 27 to 29 between them, including that
            // line.
            p.fillRect(tabs[i].adjusted(0, 0, 0, -1), kWhite);
            p.fillRect(QRect(tabs[i].left() + 8, kTabBottom - 3, tabs[i].width() - 16, 3), kBlue);
        }
        // QRect::right() is the last column inside the rectangle, not the one after it: 149 for
        // the first tab, which starts at 0 and is 150 wide.
        p.fillRect(QRect(tabs[i].right(), 6, 1, kTabBottom - 12), kLine);
        // The label sits in the tab's upper part, clear of the active tab's underline.
        const QFont font = FittingFont(labels[i], 12, true, tabs[i].width() - 14);
        p.setFont(font);
        p.setPen(active ? kInk : kGreyMid.darker(112));
        const QFontMetrics metrics(font);
        // QRect::center() rounds down, so the first tab yields 74 and the added 1 gives its true
        // middle, 75. Half the text's width is taken off to find where the label starts; 13 is the
        // baseline, not the top.
        const int x = tabs[i].center().x() + 1 - metrics.horizontalAdvance(labels[i]) / 2;
        p.drawText(x, 13, labels[i]);
    }
    p.restore();
}

// Language 0 selects English and every other value Vietnamese. The texts are built on the first
// call and kept until the program ends, so the returned reference can be held.
const SkinTexts& TextsForLanguage(std::int32_t language) {
    static const SkinTexts english = EnglishTexts();
    static const SkinTexts vietnamese = VietnameseTexts();
    return language == 0 ? english : vietnamese;
}

// Pairs of local and remote badges share one drawing, yet the id is still passed on because Canvas
// takes the picture's size from it. An id without a case yields a null image, so a new picture
// needs a case here.
QImage DrawSkinImage(SkinImage image, const SkinTexts& t, qreal scale) {
    switch (image) {
        case SkinImage::BatteryMonitorBg:
            return BatteryBackground(t, scale);
        case SkinImage::RemoteapBg:
            return RemoteBackground(t, scale);
        case SkinImage::BB10:
            return Gauge(image, 10, false, scale);
        case SkinImage::BB10C:
            return Gauge(image, 10, true, scale);
        case SkinImage::BB25:
            return Gauge(image, 25, false, scale);
        case SkinImage::BB25C:
            return Gauge(image, 25, true, scale);
        case SkinImage::BB50:
            return Gauge(image, 50, false, scale);
        case SkinImage::BB50C:
            return Gauge(image, 50, true, scale);
        case SkinImage::BB75:
            return Gauge(image, 75, false, scale);
        case SkinImage::BB75C:
            return Gauge(image, 75, true, scale);
        case SkinImage::BB100:
            return Gauge(image, 100, false, scale);
        case SkinImage::BB100C:
            return Gauge(image, 100, true, scale);
        case SkinImage::ChargingIcons:
        case SkinImage::RemoteChargingIcons:
            return StateBadge(image, t.charging, kGreen, false, scale);
        case SkinImage::InuseIcons:
        case SkinImage::RemoteInuseIcons:
            return StateBadge(image, t.inUse, kBlue, false, scale);
        case SkinImage::StandbyIcons:
        case SkinImage::RemoteStandbyIcons:
            return StateBadge(image, t.standby, kSlate, false, scale);
        case SkinImage::NotPresentIcons:
        case SkinImage::RemoteNotPresentIcons:
            return StateBadge(image, t.notPresent, kWhite, true, scale);
        case SkinImage::PercentB:
            return PercentSign(image, kBlue, scale);
        case SkinImage::PercentO:
            return PercentSign(image, kOrange, scale);
        case SkinImage::InfoIco:
            return InfoButton(image, false, scale);
        case SkinImage::InfoIcoMover:
            return InfoButton(image, true, scale);
        case SkinImage::OffBtn:
            return Switch(image, false, t, scale);
        case SkinImage::OnBtn:
            return Switch(image, true, t, scale);
        case SkinImage::SettingsIcon:
            return SettingsButton(image, scale);
        case SkinImage::PowerBtn:
            return PushButton(image, false, scale);
        case SkinImage::PowerBtnMover:
            return PushButton(image, true, scale);
        case SkinImage::BatteryWarningN1:
            return WarningBadge(image, t.warningPacks[0], t.warningLine, scale);
        case SkinImage::BatteryWarningN2:
            return WarningBadge(image, t.warningPacks[1], t.warningLine, scale);
        case SkinImage::BatteryWarningN3:
            return WarningBadge(image, t.warningPacks[2], t.warningLine, scale);
        case SkinImage::DegreeC:
            return DegreeSign(image, scale);
    }
    return QImage();
}

namespace {

// An image as a skin file holds it: the backgrounds opaque, everything tagged sRGB.
QImage AsFile(SkinImage id, QImage image) {
    if (id == SkinImage::BatteryMonitorBg || id == SkinImage::RemoteapBg)
        image = image.convertToFormat(QImage::Format_RGB32);
    // Setting the colour space only labels the image; the pixel values do not change.
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return image;
}

}  // namespace

SkinPicture DrawSkinPicture(SkinImage image, const SkinTexts& texts) {
    // The same pixels the catalogue decodes from the generated files.
    const auto decoded = [image](QImage drawn) {
        // The detour through AsFile drops the alpha channel of the backgrounds first, and the
        // conversion then gives every picture the same premultiplied format.
        return AsFile(image, std::move(drawn)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    return {decoded(DrawSkinImage(image, texts, 1)), decoded(DrawSkinImage(image, texts, 2))};
}

// Pictures are drawn only when the catalogue asks for them. The callback refers to the local
// texts, so it must not be kept or called after this function has returned.
int FillFromBuiltInArtwork(CLoadImage& catalogue, std::int32_t language) {
    const SkinTexts texts = language == 0 ? EnglishTexts() : VietnameseTexts();
    return catalogue.FillMissing(
        [&texts](SkinImage image) { return DrawSkinPicture(image, texts); });
}

// Stops at the first failure with the reason in error, which is otherwise left untouched; files
// written before that stay on disk.
bool WriteLanguageEntry(const std::string& entryFolder, const SkinTexts& texts,
                        std::string& error) {
    for (std::size_t i = 0; i < kSkinImageCount; ++i) {
        const auto id = static_cast<SkinImage>(i);
        // The folder and the path are joined without a separator, so the path has to bring its
        // own. The table must also follow the order of the SkinImage values, since one index
        // serves both.
        const std::string file = entryFolder + std::string(kSkinImagePaths[i]);
        const QString path = QString::fromStdString(file);
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            error = "cannot make the folder of " + path.toStdString();
            return false;
        }
        // The file at its drawing size and its doubled picture beside it ("name@2x.png").
        const QString doubled = QString::fromStdString(file.substr(0, file.size() - 4) + "@2x.png");
        for (const auto& [target, scale] : {std::pair{path, 1.0}, std::pair{doubled, 2.0}}) {
            QImage image = AsFile(id, DrawSkinImage(id, texts, scale));
            // Resetting the ratio does not resample anything, so the doubled picture keeps twice
            // the pixels in each direction.
            image.setDevicePixelRatio(1.0);
            // For PNG, Qt reads a low quality value as strong compression; no detail is lost.
            if (!image.save(target, "PNG", 9)) {
                error = "cannot write " + target.toStdString();
                return false;
            }
        }
    }
    return true;
}

}  // namespace tesl::artwork
