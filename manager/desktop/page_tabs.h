// The three pages of the main window's page host and the tab areas at the top of both pages
// that switch between them.
#pragma once

#include "manager/skin/skin_rect.h"

namespace tesl {

inline constexpr int kBatteryPage = 0;
inline constexpr int kRemotePage = 1;
inline constexpr int kHistoryPage = 2;
inline constexpr int kPageCount = 3;

inline constexpr SkinRect kBatteryTabArea{0, 0, 150, 30};
inline constexpr SkinRect kRemoteTabArea{150, 0, 257, 30};
inline constexpr SkinRect kHistoryTabArea{257, 0, 364, 30};

}  // namespace tesl
