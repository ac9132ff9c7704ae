#include "manager/desktop/remote_page_render.h"

#include <QPainter>

#include "manager/skin/skin_paint.h"

namespace tesl {
namespace {

constexpr int kDefaultFontLine = 16;

// Text anchors of a row, below its top.
constexpr int kIndexX = 34;
constexpr int kIndexY = 28;
constexpr int kAddressX = 129;
constexpr int kIpY = 20;
constexpr int kMacY = 40;
constexpr int kPackLineHeight = 28;  // the row height 86 divided by 3, rounded down
constexpr int kPackLineTextY = 5;
constexpr int kLabelX = 213;
constexpr int kTemperatureX = 265;
constexpr int kDegreeLeft = 275;
constexpr int kDegreeWidth = 13;
constexpr int kDegreeHeight = 12;
constexpr int kTimeToFullX = 359;
constexpr int kTimeToEmptyX = 461;
constexpr int kBadgeLeft = 524;
constexpr int kBadgeWidth = 80;
constexpr int kBadgeHeight = 18;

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

void DrawUnitRow(QPainter& p, int r, const remote::RemoteUnitRow& row, const CLoadImage& images) {
    const int top = kRemoteRowsTop + kRemoteRowHeight * r;
    DrawTextAt(p, kIndexX, top + kIndexY, TextAlign::Center, Text(row.index));
    DrawTextAt(p, kAddressX, top + kIpY, TextAlign::Center, Text(row.ipText));
    DrawTextAt(p, kAddressX, top + kMacY, TextAlign::Center, Text(row.macText));
    for (std::size_t k = 0; k < row.packs.size(); ++k) {
        const remote::RemotePackLine& line = row.packs[k];
        const int y = top + kPackLineHeight * static_cast<int>(k) + kPackLineTextY;
        DrawTextAt(p, kLabelX, y, TextAlign::Center, Text(line.label));
        DrawTextAt(p, kTemperatureX, y, TextAlign::Center, Text(line.temperature));
        DrawStretched(p, images.Get(SkinImage::DegreeC), kDegreeLeft, top + line.degreeTop,
                      kDegreeWidth, kDegreeHeight);
        DrawTextAt(p, kTimeToFullX, y, TextAlign::Center, Text(line.timeToFull));
        DrawTextAt(p, kTimeToEmptyX, y, TextAlign::Center, Text(line.timeToEmpty));
        DrawStretched(p, images.Get(BadgeImage(line.badge)), kBadgeLeft, y, kBadgeWidth,
                      kBadgeHeight);
    }
}

}  // namespace

RemoteRowColumns RemoteRowColumnsFor(int row) {
    const int top = kRemoteRowsTop + kRemoteRowHeight * row;
    const int bottom = top + kRemoteRowHeight;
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

QImage RenderRemotePage(const std::vector<remote::RemoteUnitRow>& rows, const CLoadImage& images,
                        const SkinButton& infoButton) {
    return RenderSkinnedPage({kPageSize, kPageWhite, &images.Get(SkinImage::RemoteapBg)},
                             [&](QPainter& p) {
                                 p.setFont(RemotePageFont());
                                 p.setPen(kRemoteTextColour);
                                 for (std::size_t r = 0;
                                      r < rows.size() && r < remote::kRemotePageUnits; ++r)
                                     DrawUnitRow(p, static_cast<int>(r), rows[r], images);
                             },
                             {&infoButton});
}

}  // namespace tesl
