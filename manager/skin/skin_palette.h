// The one palette of the Tesl skin: the artwork, the program icon and the pages draw with it.
// The text colours of the pages (grey, blue, orange, red) are the pages' own and match it.
#pragma once

#include <QColor>

namespace tesl::palette {

inline const QColor kInk{0x1F, 0x3A, 0x5F};        // headings, outlines, the icon's body
inline const QColor kBlue{0x50, 0x84, 0xC4};       // percentages, tab highlight, gauges
inline const QColor kBlueLight{0xDC, 0xE8, 0xF6};  // tab fill, column heads
inline const QColor kOrange{0xEA, 0x54, 0x04};     // low charge
inline const QColor kGreen{0x2E, 0x9E, 0x5B};      // charging, switch on
inline const QColor kAmber{0xF2, 0xA1, 0x00};      // warnings
inline const QColor kGrey{0x55, 0x55, 0x55};       // body text
inline const QColor kGreyMid{0x9A, 0xA4, 0xB1};    // not present, switch off
inline const QColor kLine{0xD3, 0xDC, 0xE8};       // frames and rules
inline const QColor kPanel{0xF5, 0xF8, 0xFC};      // column panels on the white page
inline const QColor kWhite{0xFF, 0xFF, 0xFF};

}  // namespace tesl::palette
