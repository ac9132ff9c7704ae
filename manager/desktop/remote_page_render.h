// The remote monitor page's pure render step: the rows of the units heard in, the whole
// 634 x 450 page out, with no window system. The widget (remote_monitor_dlg.h) only puts it on
// the screen.
//
// Per unit row r (top T = 95 + 86 r): its number centred at x 34, T + 28 (in a filled chip for
// the unit's own row); its IPv4 address at x 129, T + 20, its hardware address at x 129, T + 40
// and its note ("this unit", "silent") at x 129, T + 60; then one line per pack k with its top
// at Y = T + 28 k + 5: the pack's name from x 204, the temperature ending at x 286 with the
// degree sign behind it on the number's baseline, the time to full at x 359, the time to empty
// at x 461 (centred) and the 80 x 18 state badge at x 524. Texts are grey 0x555555 in a plain
// sans font; a silent unit's are pale and its badges faint.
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
inline const QColor kRemoteSilentTextColour{0xA6, 0xAE, 0xB8};
inline const QColor kRemoteOwnColour{0x50, 0x84, 0xC4};
inline const QColor kRemoteSilentNoteColour{0xEA, 0x54, 0x04};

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

// The page's font: a plain sans of the size of a device context's default font; the pack names
// and the notes use a smaller one.
QFont RemotePageFont();
QFont RemotePageSmallFont();

// `devicePixelRatio` 0 renders at the application's (manager/skin/skin_paint.h).
QImage RenderRemotePage(const std::vector<remote::RemoteUnitRow>& rows, const CLoadImage& images,
                        const SkinButton& infoButton, qreal devicePixelRatio = 0);

}  // namespace tesl
