#include "manager/core/battery_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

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

// What the loop is woken for: once a second for the working tick, unless a view asks for the
// half ticks of its blink; a whole-second task of a host joins the working ticks' wake-ups.
class MonitorTimers : public Monitor, public MonitorObserver {
  protected:
    MonitorTimers() { monitor.AddObserver(this); }
    ~MonitorTimers() override { monitor.RemoveObserver(this); }
    void OnTick(TickOutcome outcome) override {
        ticks.push_back({nowMs, outcome, monitor.TickPhase()});
    }
    // Runs the loop as a host does: woken only at the times the scheduler names.
    std::vector<std::int64_t> WakeUpsUntil(std::int64_t endMs) {
        std::vector<std::int64_t> wakeUps;
        for (std::int64_t due = scheduler.NextDue(); due <= endMs; due = scheduler.NextDue()) {
            nowMs = due;
            wakeUps.push_back(due);
            scheduler.RunDue(due);
        }
        return wakeUps;
    }
    struct Tick {
        std::int64_t atMs;
        TickOutcome outcome;
        bool phase;
        bool operator==(const Tick&) const = default;
    };
    std::vector<Tick> ticks;
};

TEST_F(MonitorTimers, IdleItWakesOnceASecondForTheWorkingTickAndTheSecondsTasks) {
    ec.SetPack(PackId::A, 5000, 7800, 500, true);
    ec.SetExternalPower(true);
    int sends = 0;
    const auto send = monitor.AddPeriodicTask(std::chrono::milliseconds(2000), [&] { ++sends; });
    const auto fast = monitor.AddPeriodicTask(std::chrono::milliseconds(500), [] {});
    monitor.Start();
    scheduler.Start(send);
    EXPECT_EQ(WakeUpsUntil(4500), (std::vector<std::int64_t>{500, 1500, 2500, 3500, 4500}));
    EXPECT_EQ(sends, 2) << "every second working tick";
    EXPECT_EQ(monitor.WorkingTicks(), 5);
    for (const Tick& tick : ticks)
        EXPECT_EQ(tick.outcome, TickOutcome::Worked) << "no in-between ticks at " << tick.atMs;
    EXPECT_TRUE(monitor.TickPhase());

    // A period that is no whole second keeps a timer of its own.
    scheduler.Start(fast);
    EXPECT_EQ(WakeUpsUntil(5500), (std::vector<std::int64_t>{5000, 5500}));
}

TEST_F(MonitorTimers, AShownPageGetsTheHalfTicksOfItsBlinkHalfWayBetweenTheWorkingTicks) {
    ec.SetPack(PackId::A, 5000, 7800, 500, true);
    monitor.Start();
    WakeUpsUntil(1500);
    ticks.clear();
    monitor.SetHalfTicks(true);
    EXPECT_EQ(WakeUpsUntil(3500), (std::vector<std::int64_t>{2000, 2500, 3000, 3500}));
    EXPECT_EQ(ticks, (std::vector<Tick>{{2000, TickOutcome::Idle, false},
                                        {2500, TickOutcome::Worked, true},
                                        {3000, TickOutcome::Idle, false},
                                        {3500, TickOutcome::Worked, true}}));
    monitor.SetHalfTicks(false);
    EXPECT_EQ(WakeUpsUntil(5500), (std::vector<std::int64_t>{4500, 5500}));
    EXPECT_EQ(monitor.WorkingTicks(), 6);
}

// The countdown's timer runs while the countdown is open, and only then.
TEST_F(MonitorTimers, TheCountdownTimerRunsOnlyWhileTheCountdownIsOpen) {
    settings.iShowDownValue = 20;
    ec.SetPack(PackId::A, 780, 7800, 500, true);  // 10 %, on battery
    monitor.Start();
    WakeUpsUntil(500);
    ASSERT_TRUE(monitor.Countdown().IsOpen());
    EXPECT_EQ(WakeUpsUntil(1500), (std::vector<std::int64_t>{1000, 1500}));
    ec.SetExternalPower(true);
    WakeUpsUntil(2500);
    ASSERT_FALSE(monitor.Countdown().IsOpen());
    EXPECT_EQ(WakeUpsUntil(4500), (std::vector<std::int64_t>{3500, 4500}));
}

}  // namespace
}  // namespace tesl
