#include "manager/core/battery_monitor.h"

#include <gtest/gtest.h>

#include "platform/testing/message_box_recorder.h"
#include "platform/testing/power_off_recorder.h"
#include "tests/core/support/fake_clock.h"
#include "tests/core/support/fake_ec.h"

namespace tesl {
namespace {

// The monitor on a register map, its scheduler stepped by the test, one working tick a second.
class Monitor : public ::testing::Test {
  protected:
    Monitor() { ec.SetName("ZAV780"); }
    // Each a working half tick and the in-between one, a second of the clock.
    void WorkingTicks(int count) {
        for (int i = 0; i < count; ++i) {
            clock.Advance(1);
            for (int half = 0; half < 2; ++half) {
                nowMs += 500;
                scheduler.RunDue(nowMs);
            }
        }
    }

    platform::testing::MessageBoxRecorder boxes;
    platform::testing::PowerOffRecorder powerOff;
    testing::FakeEc ec;
    testing::FakeClock clock;
    AppSettings settings;
    Scheduler scheduler;
    std::int64_t nowMs = 0;
    BatteryMonitor monitor{{settings, ec, clock, powerOff, nullptr}, scheduler, NoPowerEvents()};
};

// A view must never draw old values as live: two working ticks without an answer make the
// monitor stale since the first of them, and the first good reading makes it live again.
TEST_F(Monitor, TwoWorkingTicksWithoutAnAnswerMakeItStaleUntilTheNextReading) {
    ec.SetPack(PackId::A, 5000, 7800, 500, true);
    ec.SetExternalPower(true);
    monitor.Start();
    WorkingTicks(1);
    ASSERT_EQ(monitor.Link(), EcLink::Live);
    const std::int64_t failedFrom = clock.NowSeconds() + 1;
    ec.Fail(registers::kPowerStatus);
    WorkingTicks(1);
    EXPECT_EQ(monitor.Link(), EcLink::Live) << "one missed tick is not yet a silent EC";
    WorkingTicks(3);
    EXPECT_EQ(monitor.Link(), EcLink::NotResponding);
    EXPECT_EQ(monitor.NotRespondingSince(), failedFrom);
    ec.Heal(registers::kPowerStatus);
    WorkingTicks(1);
    EXPECT_EQ(monitor.Link(), EcLink::Live);
}

// Started before its driver: the packs are unknown rather than absent, until the driver answers.
TEST_F(Monitor, NothingReadYetWithoutADriverIsDriverNotRunning) {
    ec.openSucceeds = false;
    ec.reachable = false;
    monitor.Start(true);
    EXPECT_EQ(monitor.Link(), EcLink::DriverNotRunning);
    WorkingTicks(3);
    EXPECT_EQ(monitor.Link(), EcLink::DriverNotRunning);
    ec.ForceOpen();
    ec.reachable = true;
    WorkingTicks(1);
    EXPECT_EQ(monitor.Link(), EcLink::Live);
    EXPECT_EQ(monitor.WorkingTicks(), 1);
}

// The desktop program's first reading comes before its window's first paint.
TEST_F(Monitor, AFirstTickNowReadsAtTheStart) {
    ec.SetPack(PackId::A, 3900, 7800, 500, true);
    monitor.Start(true);
    EXPECT_EQ(monitor.WorkingTicks(), 1);
    EXPECT_EQ(monitor.Snapshot().pack(PackId::A).percent, 50);
}

}  // namespace
}  // namespace tesl
