// A battery engine and its pages over a register map instead of the EC, a clock the test
// moves, a power-off recorder and a settings file in a temporary folder.
#pragma once

#include <QCoreApplication>
#include <QTest>
#include <memory>

#include "manager/core/pack_name.h"
#include "manager/core/settings_store.h"
#include "manager/desktop/battery_monitor_dlg.h"
#include "manager/desktop/desktop_engine.h"
#include "platform/testing/fake_data_protection.h"
#include "platform/testing/message_box_recorder.h"
#include "platform/testing/power_off_recorder.h"
#include "tests/core/support/fake_clock.h"
#include "tests/core/support/fake_ec.h"
#include "tests/core/support/temp_dir.h"
#include "tests/desktop/support/solid_skin.h"

namespace tesl::testing {

// Generous bound for conditions the page's timers bring about.
inline constexpr int kWaitMs = 15000;

class BatteryPageWorld {
  public:
    BatteryPageWorld() : store(dir / "Tesl.ini", protection) {
        ec.SetName(kExpectedPackName);
        store.SaveSettings(settings);
    }

    // The unit's engine, made at the first call (with the services `attach` joins to it).
    DesktopEngine& Engine(ServiceAttacher attach = {}) {
        if (!engine) {
            engine = std::make_unique<DesktopEngine>(EngineDependencies{
                settings, ec, clock, powerOff, sound, buzzerSleeper, std::move(attach)});
        }
        return *engine;
    }
    PageDependencies Pages() { return {settings, store, skin.images}; }

    // Two packs nearly empty, no external power: under both limits.
    void LowCharge() {
        ec.SetPack(PackId::A, 3, 100, 500, true);
        ec.SetPack(PackId::B, 2, 100, 500, true);
        ec.SetExternalPower(false);
    }
    void FullCharge() {
        ec.SetPack(PackId::A, 90, 100, 500, true);
        ec.SetPack(PackId::B, 90, 100, 500, true);
        ec.SetExternalPower(false);
    }

    // Waits until the page has run `count` more working ticks.
    static bool WaitForWorkingTicks(const CBatteryMonitorDlg& page, int count) {
        const int target = page.WorkingTicks() + count;
        return QTest::qWaitFor([&] { return page.WorkingTicks() >= target; }, kWaitMs);
    }

    TempDir dir;
    platform::testing::FakeDataProtection protection;
    platform::testing::MessageBoxRecorder boxes;
    platform::testing::PowerOffRecorder powerOff;
    FakeEc ec;
    FakeClock clock;
    AppSettings settings;
    SettingsStore store;
    SolidSkin skin;
    // No sound device unless a test gives one.
    SoundFactory sound = [] { return std::unique_ptr<platform::SoundOutput>(); };
    Sleeper buzzerSleeper = RealSleep;
    std::unique_ptr<DesktopEngine> engine;  // goes first, before what it uses
};

}  // namespace tesl::testing
