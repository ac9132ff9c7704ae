// The remote monitor page's pure render step: the rows of the units heard in, the whole
// 634 x 450 page out, with no window system. The widget (remote_monitor_dlg.h) only puts it on
// the screen.
//
// Per unit row r (top T = 95 + 86 r): its number centred at x 34, T + 28; its IPv4 address at
// x 129, T + 20 and its hardware address at x 129, T + 40; then one line per pack k at
// Y = T + 28 k + 5: "B1".."B3" at x 213, the temperature at x 265 with the degree sign at
// x 275, the time to full at x 359, the time to empty at x 461 (all centred on x, top at Y)
// and the 80 x 18 state badge at x 524. Texts are grey 0x555555 in a plain sans font.
#pragma once

#include <QFont>
#include <QImage>
#include <array>
#include <vector>

#include "manager/desktop/page_tabs.h"
#include "manager/remote/remote_page_rows.h"
#include "manager/skin/c_load_image.h"
#include "manager/skin/skin_button.h"
#include "manager/skin/skin_rect.h"

namespace tesl {

inline constexpr SkinRect kRemoteInfoButtonRect{595, 8, 615, 28};

inline constexpr int kRemoteRowsTop = 95;
inline constexpr int kRemoteRowHeight = 86;
inline const QColor kRemoteTextColour{0x55, 0x55, 0x55};

// The column rectangles of one of the four rows.
struct RemoteRowColumns {
    SkinRect index;
    SkinRect address;
    SkinRect pack;
    SkinRect timeToFull;
    SkinRect timeToEmpty;
    SkinRect state;
};
RemoteRowColumns RemoteRowColumnsFor(int row);
std::array<RemoteRowColumns, remote::kRemotePageUnits> RemoteRowColumnsAll();

// The page's one font: a plain sans of the size of a device context's default font.
QFont RemotePageFont();

QImage RenderRemotePage(const std::vector<remote::RemoteUnitRow>& rows, const CLoadImage& images,
                        const SkinButton& infoButton);

}  // namespace tesl
