// The tray icon's pure step: the tip says the charge, the power and the time left; the glyph's
// fill follows the charge and its colour the power and the alarms.
#include "manager/desktop/tray_icon_render.h"

#include <gtest/gtest.h>

namespace tesl {
namespace {

// Presence is derived from the state, so a row cannot describe a missing pack that still counts as
// present. Left at its default of 65535, the time adds no "left" part to the tip, as the 40 % row
// shows.
PackReading Pack(PackState state, int percent, int timeToEmpty = 65535) {
    PackReading pack;
    pack.present = state != PackState::NotPresent;
    pack.state = state;
    pack.percent = percent;
    pack.timeToEmpty = timeToEmpty;
    return pack;
}

TEST(TrayIcon, TheTipSaysTheChargeThePowerAndTheTimeLeft) {
    struct Case {
        PackReading a, b;
        bool mains;
        bool countdown;
        EcLink link;
        const char* tip;
    };
    const PackReading none = Pack(PackState::NotPresent, 0);
    // With two packs in use the tip shows their mean charge, (70 + 56) / 2 = 63, and the 290
    // minutes of pack A as 4 hr 50 min, neither the 200 of pack B nor a sum. A link that is not
    // live replaces the whole tip, so the 82 % of the NotResponding row must not appear.
    const Case cases[] = {
        {Pack(PackState::InUse, 70, 290), Pack(PackState::InUse, 56, 200), false, false,
         EcLink::Live, "Tesl \u2014 63 %, on battery, 4 hr 50 min left"},
        {Pack(PackState::InUse, 40), none, false, false, EcLink::Live,
         "Tesl \u2014 40 %, on battery"},
        {Pack(PackState::Charging, 41), Pack(PackState::Standby, 41), true, false, EcLink::Live,
         "Tesl \u2014 41 %, charging"},
        {Pack(PackState::Standby, 100), none, true, false, EcLink::Live, "Tesl \u2014 100 %, full"},
        {Pack(PackState::InUse, 5, 12), none, false, true, EcLink::Live,
         "Tesl \u2014 5 %, on battery, 0 hr 12 min left, shutting down"},
        {none, none, true, false, EcLink::Live, "Tesl \u2014 no battery, on external power"},
        {Pack(PackState::InUse, 82), none, false, false, EcLink::NotResponding,
         "Tesl \u2014 EC not responding"},
        {none, none, false, false, EcLink::DriverNotRunning, "Tesl \u2014 EC driver not running"},
    };
    for (const Case& k : cases) {
        BatterySnapshot snapshot;
        snapshot.pack(PackId::A) = k.a;
        snapshot.pack(PackId::B) = k.b;
        snapshot.externalPower = k.mains;
        EXPECT_EQ(TrayTip(TrayIconViewOf(snapshot, k.countdown, k.link)), k.tip);
    }
}

// Pixels of exactly the given colour.
int Filled(const QImage& image, QRgb colour) {
    // The comparison is exact and qRgb colours are opaque, so edge pixels blended with another
    // colour do not count.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == colour ? 1 : 0;
    return n;
}

TEST(TrayIcon, TheFillFollowsTheChargeAndItsColourThePowerAndTheAlarms) {
    // One view is reused throughout, so each step inherits what the earlier ones set.
    TrayIconView view;
    view.packs = 1;
    view.percent = 30;
    const QRgb blue = qRgb(0x2F, 0x6F, 0xC0);
    const QRgb green = qRgb(0x2E, 0xA0, 0x43);
    const QRgb red = qRgb(0xE0, 0x20, 0x20);
    const int atThirty = Filled(RenderTrayIcon(view, 64), blue);
    view.percent = 90;
    const int atNinety = Filled(RenderTrayIcon(view, 64), blue);
    EXPECT_GT(atThirty, 0);
    // The charge triples from 30 to 90; asking for more than double leaves room for rounding at
    // the edges of the fill.
    EXPECT_GT(atNinety, atThirty * 2) << "the fill grows with the charge";
    view.externalPower = true;
    EXPECT_GT(Filled(RenderTrayIcon(view, 64), green), 0);
    EXPECT_EQ(Filled(RenderTrayIcon(view, 64), blue), 0);
    // External power is taken away again so that the alarm colour is tested on battery.
    view.externalPower = false;
    view.lowPower = true;
    EXPECT_GT(Filled(RenderTrayIcon(view, 64), red), 0);
    // lowPower is still set here, so the missing red shows that a dead link outranks the alarm.
    view.link = EcLink::NotResponding;
    EXPECT_EQ(Filled(RenderTrayIcon(view, 64), red), 0) << "stale readings are drawn grey";
}

}  // namespace
}  // namespace tesl
