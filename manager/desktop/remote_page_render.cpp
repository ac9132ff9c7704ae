/*
 * Paints the remote page from finished row texts and flags, without reading the network or
 * changing any state. RenderRemotePage() hands a drawing step to RenderSkinnedPage(), which runs
 * DrawUnitRow() for each row that fits. The text anchors below and the rectangles of
 * RemoteRowColumnsFor() are separate sets of numbers, and the drawing uses the anchors only.
 * Moving a column therefore means changing both, along with the skin's background picture.
 */
#include "manager/desktop/remote_page_render.h"

#include <QFontMetrics>
#include <QPainter>

#include "manager/skin/skin_paint.h"

namespace tesl {
namespace {

constexpr int kDefaultFontLine = 16;
constexpr int kSmallFontLine = 14;

// Text anchors of a row, below its top.
constexpr int kIndexX = 34;
// The number's 16 high line starts at 28, so its middle lies at 36, the chip's centre; move the
// two together.
constexpr int kIndexY = 28;
constexpr int kAddressX = 129;
constexpr int kIpY = 20;
constexpr int kMacY = 40;
constexpr int kNoteY = 60;
constexpr int kPackLineHeight = 28;  // the row height 86 divided by 3, rounded down
constexpr int kPackLineTextY = 5;
constexpr int kLabelLeft = 204;
constexpr int kTemperatureRight = 286;
constexpr int kDegreeLeft = 288;
constexpr int kDegreeWidth = 13;
constexpr int kDegreeHeight = 12;
constexpr int kTimeToFullX = 359;
constexpr int kTimeToEmptyX = 461;
constexpr int kBadgeLeft = 524;
constexpr int kBadgeWidth = 80;
constexpr int kBadgeHeight = 18;
// The number chip of the skin's rows, filled for the unit's own row.
constexpr double kChipCentreX = 34.5;
constexpr int kChipCentreY = 36;
// The chip reaches from x 20.5 to 48.5 and from 22 to 50 below the row's top, inside the index
// column (12 to 57).
constexpr double kChipRadius = 14;
// A silent unit's badges show through faintly.
constexpr double kSilentBadgeOpacity = 0.45;

// Charging leaves the switch for the final return, which also serves a value outside the
// enumeration. Having no default label lets a compiler warn when a new badge is not handled.
SkinImage BadgeImage(remote::StateBadge badge) {
    switch (badge) {
        case remote::StateBadge::NotPresent:
            return SkinImage::NotPresentIcons;
        case remote::StateBadge::InUse:
            return SkinImage::InuseIcons;
        case remote::StateBadge::Standby:
            return SkinImage::StandbyIcons;
        case remote::StateBadge::Charging:
            break;
    }
    return SkinImage::ChargingIcons;
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Measures with the painter's current font, so the font must be set before the call. A text 20
// wide that has to end at 286 starts at 266.
void DrawTextRightAt(QPainter& p, int right, int y, const QString& text) {
    const QFontMetrics metrics(p.font(), p.device());
    DrawTextAt(p, right - metrics.horizontalAdvance(text), y, TextAlign::Left, text);
}

// The chip goes first, as it would cover the number. Each save and restore pair keeps its brush,
// smoothing or white pen from reaching the rest of the row, which relies on the pen set by
// DrawUnitRow().
void DrawOwnChip(QPainter& p, int top, const QString& index) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(kRemoteOwnColour);
    p.drawEllipse(QPointF(kChipCentreX, top + kChipCentreY), kChipRadius, kChipRadius);
    p.restore();
    p.save();
    p.setPen(Qt::white);
    DrawTextAt(p, kIndexX, top + kIndexY, TextAlign::Center, index);
    p.restore();
}

void DrawUnitRow(QPainter& p, int r, const remote::RemoteUnitRow& row, const CLoadImage& images) {
    const int top = kRemoteRowsTop + kRemoteRowHeight * r;
    const QFont font = RemotePageFont();
    const QFont small = RemotePageSmallFont();
    p.setFont(font);
    // This pen serves all the row's texts except the chip's number and the note, which set their
    // own and restore this one.
    p.setPen(row.silent ? kRemoteSilentTextColour : kRemoteTextColour);
    if (row.own)
        DrawOwnChip(p, top, Text(row.index));
    else
        DrawTextAt(p, kIndexX, top + kIndexY, TextAlign::Center, Text(row.index));
    DrawTextAt(p, kAddressX, top + kIpY, TextAlign::Center, Text(row.ipText));
    DrawTextAt(p, kAddressX, top + kMacY, TextAlign::Center, Text(row.macText));
    if (!row.note.empty()) {
        p.save();
        p.setFont(small);
        // Silence wins over ownership here: a silent row's note takes the silent colour even if
        // the row is the unit's own.
        p.setPen(row.silent ? kRemoteSilentNoteColour : kRemoteOwnColour);
        DrawTextAt(p, kAddressX, top + kNoteY, TextAlign::Center, Text(row.note));
        p.restore();
    }
    const int baseline = QFontMetrics(font, p.device()).ascent();
    for (std::size_t k = 0; k < row.packs.size(); ++k) {
        const remote::RemotePackLine& line = row.packs[k];
        // For the second row (r = 1) and third pack (k = 2): top is 95 + 86 = 181 and y is 181 +
        // 56 + 5 = 242. The badge then ends at 260, above the row's end at 267.
        const int y = top + kPackLineHeight * static_cast<int>(k) + kPackLineTextY;
        p.setFont(small);
        const int labelBaseline = QFontMetrics(small, p.device()).ascent();
        // The smaller label is lowered by the difference of the two ascents, so it shares a
        // baseline with the numbers. With ascents of 14 and 12 it would move down by 2.
        DrawTextAt(p, kLabelLeft, y + baseline - labelBaseline, TextAlign::Left, Text(line.label));
        p.setFont(font);
        DrawTextRightAt(p, kTemperatureRight, y, Text(line.temperature));
        // The sign stands on the number's baseline.
        DrawStretched(p, *images.Ptr(SkinImage::DegreeC), kDegreeLeft,
                      y + baseline - kDegreeSignBaseline, kDegreeWidth, kDegreeHeight);
        DrawTextAt(p, kTimeToFullX, y, TextAlign::Center, Text(line.timeToFull));
        DrawTextAt(p, kTimeToEmptyX, y, TextAlign::Center, Text(line.timeToEmpty));
        // Opacity belongs to the painter; without the restore, the next pack's texts and degree
        // sign would turn faint too.
        p.save();
        if (row.silent)
            p.setOpacity(kSilentBadgeOpacity);
        DrawStretched(p, *images.Ptr(BadgeImage(line.badge)), kBadgeLeft, y, kBadgeWidth,
                      kBadgeHeight);
        p.restore();
    }
}

}  // namespace

RemoteRowColumns RemoteRowColumnsFor(int row) {
    const int top = kRemoteRowsTop + kRemoteRowHeight * row;
    const int bottom = top + kRemoteRowHeight;
    // The order must follow the fields of RemoteRowColumns; as all are SkinRect, a swap would
    // still compile. Row 3 spans 95 + 258 = 353 to 439, within the page's height of 450.
    return {{12, top, 57, bottom},   {58, top, 200, bottom},  {201, top, 309, bottom},
            {310, top, 408, bottom}, {410, top, 512, bottom}, {514, top, 618, bottom}};
}

std::array<RemoteRowColumns, remote::kRemotePageUnits> RemoteRowColumnsAll() {
    std::array<RemoteRowColumns, remote::kRemotePageUnits> all{};
    for (std::size_t r = 0; r < all.size(); ++r)
        all[r] = RemoteRowColumnsFor(static_cast<int>(r));
    return all;
}

QFont RemotePageFont() {
    return SkinFont(QStringLiteral("Arial"), kDefaultFontLine, false);
}

QFont RemotePageSmallFont() {
    return SkinFont(QStringLiteral("Arial"), kSmallFontLine, false);
}

QImage RenderRemotePage(const std::vector<remote::RemoteUnitRow>& rows, const CLoadImage& images,
                        const SkinButton& infoButton, qreal devicePixelRatio) {
    return RenderSkinnedPage(
        {kPageSize, kPageWhite, images.Ptr(SkinImage::RemoteapBg), devicePixelRatio},
        [&](QPainter& p) {
            // Rows past kRemotePageUnits are dropped, since the skin has no place for them; with
            // fewer rows, the remaining places show just the background.
            for (std::size_t r = 0; r < rows.size() && r < remote::kRemotePageUnits; ++r)
                DrawUnitRow(p, static_cast<int>(r), rows[r], images);
        },
        {&infoButton});
}

}  // namespace tesl
