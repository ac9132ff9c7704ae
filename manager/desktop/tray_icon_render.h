// The tray icon's picture and tip: a pure step from the monitor's state to a battery glyph
// filled to the charge (green on external power, blue on battery, orange when it is low,
// red in a low-power episode or with the countdown open, grey while the readings are stale)
// and a tip such as "Tesl — 63 %, on battery, 4 hr 50 min left".
#pragma once

#include <QIcon>
#include <QImage>
#include <cstdint>
#include <string>

#include "manager/core/battery_snapshot.h"

namespace tesl {

struct TrayIconView {
    int packs = 0;    // present packs
    int percent = 0;  // their mean charge, 0..100
    bool externalPower = false;
    bool charging = false;  // a pack is charging
    bool lowPower = false;
    bool countdownOpen = false;
    int minutesLeft = -1;  // on battery: the longest time to empty of a pack in use; -1 unknown
    EcLink link = EcLink::Live;

    bool operator==(const TrayIconView&) const = default;
};

TrayIconView TrayIconViewOf(const BatterySnapshot& snapshot, bool countdownOpen, EcLink link);

// The glyph at size x size pixels, transparent around it.
QImage RenderTrayIcon(const TrayIconView& view, int size);
// The glyph at the sizes trays ask for.
QIcon TrayIconOf(const TrayIconView& view);
// "Tesl — 63 %, on battery, 4 hr 50 min left", "Tesl — 100 %, full", "Tesl — 41 %, charging",
// "Tesl — EC not responding", "Tesl — no battery"; UTF-8.
std::string TrayTip(const TrayIconView& view);

}  // namespace tesl
