/*
 * Drives the monitor cycle tick by tick against a fake EC, clock, host and mail starter, and
 * checks what a tick decides. A working tick reads the power status first, then the packs, applies
 * the values to the snapshot only when the reads succeeded, and goes on to alarms, countdown and
 * mail; the ticks in between just repaint. State that outlives a tick sits in the latches, which
 * the tests read and sometimes set. Opening the countdown suspends the rest of that tick until it
 * is closed, while further ticks keep working.
 */
#include "manager/core/monitor_cycle.h"

#include <gtest/gtest.h>

#include "platform/testing/message_box_recorder.h"
#include "tests/core/support/event_capture.h"
#include "tests/core/support/fake_clock.h"
#include "tests/core/support/fake_ec.h"
#include "tests/core/support/recording_host.h"

namespace tesl {
namespace {

using testing::FakeClock;
using testing::FakeEc;
using testing::RecordingHost;
using testing::RecordingMail;

// The cycle is declared last because it is built from the other members: it is constructed after
// them and destroyed before them. No timer runs here; a tick happens when a test calls for it.
class CycleTest : public ::testing::Test {
  protected:
    CycleTest() {
        ec.SetName("ZAV780");
        cycle.SetMailStarter(&mail);
    }

    void Start() { cycle.StartMonitor(); }
    // One working tick: the in-between tick first when the phase says so.
    TickOutcome WorkingTick() {
        // tickPhase is set once a working tick has run, so the first call after a start makes one
        // tick and later calls make two. Tests that count repaints depend on this: two for a later
        // call, one for the first.
        if (cycle.Latches().tickPhase)
            cycle.MonitorTick(kCycleTimerId);
        return cycle.MonitorTick(kCycleTimerId);
    }
    // A pack at the given percent of a 7800 pack, discharging.
    void PackAt(PackId pack, int percent) {
        ec.SetPack(pack, static_cast<std::uint16_t>(78 * percent), 7800, 500, true);
    }
    // Closes the countdown the way the countdown window does.
    void CloseCountdown() {
        cycle.CountdownEnded();
        cycle.CountdownClosed();
    }
    CycleLatches& Latches() { return cycle.Latches(); }

    platform::testing::MessageBoxRecorder boxes;
    FakeEc ec;
    FakeClock clock;
    RecordingHost host;
    RecordingMail mail;
    BatterySnapshot snapshot;
    AppSettings settings;
    PowerEventFanOut eventsOut;
    MonitorCycle cycle{snapshot, settings, ec, clock, host, eventsOut};
};

TEST_F(CycleTest, StartMonitorOpensTheLibraryAndFetchesVersions) {
    Start();
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(snapshot.driverVersion, "V1.4");
    EXPECT_EQ(snapshot.libraryVersion, "V1.2");
    // The six hours of the mail gate count from the start, and the gate begins open, so a first
    // alert need not wait.
    EXPECT_EQ(Latches().mailGateTime, clock.NowSeconds());
    EXPECT_TRUE(Latches().mailGateOpen);
}

TEST_F(CycleTest, LibraryThatDoesNotOpenShowsTheBoxAndEveryTickStopsAtThePowerRead) {
    ec.openSucceeds = false;
    Start();
    ASSERT_EQ(boxes.Texts(), std::vector<std::string>{"Can't open EC dll"});
    EXPECT_EQ(snapshot.driverVersion, "Unload");
    EXPECT_EQ(snapshot.libraryVersion, "Unload");
    EXPECT_EQ(WorkingTick(), TickOutcome::PowerReadFailed);
    // No pack and no external power would otherwise count as a total of 0 and raise both alarms;
    // the failed read stops the tick before that decision.
    EXPECT_EQ(host.countdownOpens, 0);
    EXPECT_EQ(host.buzzerStarts, 0);
}

// Losing the driver is told once, however long it lasts, and apart from an EC that answers no;
// its return is told once too. The snapshot keeps its values meanwhile.
TEST_F(CycleTest, ALostEcAccessAndItsReturnAreToldOnceEach) {
    testing::EventCapture events{eventsOut};
    PackAt(PackId::A, 50);
    ec.SetExternalPower(true);
    Start();
    ASSERT_EQ(WorkingTick(), TickOutcome::Worked);
    // This single failure leaves the driver reachable and is not a lost access; the loss starts
    // below, with reachable set to false.
    ec.Fail(registers::kPowerStatus);
    EXPECT_EQ(WorkingTick(), TickOutcome::PowerReadFailed);
    EXPECT_TRUE(cycle.EcAccessAvailable()) << "the EC said no; the driver was there";
    ec.reachable = false;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WorkingTick(), TickOutcome::PowerReadFailed);
    EXPECT_FALSE(cycle.EcAccessAvailable());
    EXPECT_EQ(snapshot.pack(PackId::A).percent, 50);
    ec.Heal(registers::kPowerStatus);
    ec.reachable = true;
    EXPECT_EQ(WorkingTick(), TickOutcome::Worked);
    EXPECT_EQ(WorkingTick(), TickOutcome::Worked);
    EXPECT_EQ(host.ecAccessChanges, (std::vector<bool>{false, true}));
    EXPECT_EQ(events.Events(),
              (std::vector<PowerEvent>{PowerEvent::EcAccessLost, PowerEvent::EcAccessRestored}));
}

// Started before its driver: one box, then the reads that keep trying find the driver, and
// the monitor learns the versions then.
TEST_F(CycleTest, AMonitorStartedBeforeItsDriverPicksItUpLater) {
    ec.openSucceeds = false;
    ec.reachable = false;
    PackAt(PackId::A, 50);
    Start();
    EXPECT_EQ(WorkingTick(), TickOutcome::PowerReadFailed);
    EXPECT_EQ(host.ecAccessChanges, std::vector<bool>{false});
    // Just the driver's state changes here; the monitor is not started again, so the version
    // strings must come from the tick that finds the driver reachable.
    ec.ForceOpen();
    ec.reachable = true;
    EXPECT_EQ(WorkingTick(), TickOutcome::Worked);
    EXPECT_EQ(host.ecAccessChanges, (std::vector<bool>{false, true}));
    EXPECT_EQ(snapshot.driverVersion, "V1.4");
    EXPECT_EQ(snapshot.libraryVersion, "V1.2");
    EXPECT_EQ(snapshot.pack(PackId::A).percent, 50);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Can't open EC dll"});
}

TEST_F(CycleTest, WorkRunsOnEverySecondTickAndEveryTickRepaints) {
    Start();
    // External power keeps the alarms quiet; with no pack and no power the first tick would open
    // the countdown and report AwaitingCountdown.
    ec.SetExternalPower(true);
    EXPECT_EQ(cycle.MonitorTick(kCycleTimerId), TickOutcome::Worked);
    EXPECT_EQ(cycle.MonitorTick(kCycleTimerId), TickOutcome::Idle);
    EXPECT_EQ(cycle.MonitorTick(kCycleTimerId), TickOutcome::Worked);
    EXPECT_EQ(cycle.MonitorTick(4711), TickOutcome::OtherTimer);
    EXPECT_EQ(host.repaints, 3);
}

TEST_F(CycleTest, FailedPowerReadSkipsTheWorkButStillRepaints) {
    Start();
    PackAt(PackId::A, 50);
    ASSERT_EQ(WorkingTick(), TickOutcome::Worked);
    PackAt(PackId::A, 20);
    ec.Fail(registers::kPowerStatus);
    const int repaintsBefore = host.repaints;
    const int readsBefore = ec.Reads();
    EXPECT_EQ(WorkingTick(), TickOutcome::PowerReadFailed);
    // The idle tick reads nothing and the working tick gives up after the power status, so one
    // read is all.
    EXPECT_EQ(ec.Reads() - readsBefore, 1);
    EXPECT_EQ(snapshot.pack(PackId::A).percent, 50);
    EXPECT_EQ(host.repaints - repaintsBefore, 2);
}

// The alarm decisions of one working tick from a fresh start, default settings (10 / 7).
struct AlarmCase {
    const char* name;
    int a, b, c;  // percent, -1 for absent
    bool externalPower;
    // The total is the sum of the packs, not an average: three full packs make 300.
    int expectedTotal;
    bool buzzer;
    bool countdown;
};

class AlarmTest : public CycleTest, public ::testing::WithParamInterface<AlarmCase> {};

TEST_P(AlarmTest, FirstWorkingTick) {
    const AlarmCase& k = GetParam();
    Start();
    if (k.a >= 0)
        PackAt(PackId::A, k.a);
    if (k.b >= 0)
        PackAt(PackId::B, k.b);
    if (k.c >= 0)
        PackAt(PackId::C, k.c);
    ec.SetExternalPower(k.externalPower);
    WorkingTick();
    EXPECT_EQ(snapshot.totalPercent, k.expectedTotal);
    EXPECT_EQ(snapshot.lowPower, k.buzzer);
    EXPECT_EQ(host.buzzerStarts, k.buzzer ? 1 : 0);
    EXPECT_EQ(host.countdownOpens, k.countdown ? 1 : 0);
    EXPECT_EQ(Latches().shutdownLatched, k.countdown);
    EXPECT_EQ(Latches().countdownOpen, k.countdown);
}

// Both limits are strict. A total of 10 is not under 10, so there is no buzzer; 7 and 8 are under
// 10 but not under 7, so the buzzer sounds without a countdown. With no pack the total is 0, which
// alarms on battery and stays quiet on external power.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmTest,
    ::testing::Values(AlarmCase{"NoPackNoPower", -1, -1, -1, false, 0, true, true},
                      AlarmCase{"NoPackExternalPower", -1, -1, -1, true, 0, false, false},
                      AlarmCase{"LowChargeExternalPower", 1, 1, -1, true, 2, false, false},
                      AlarmCase{"FourAndFour", 4, 4, -1, false, 8, true, false},
                      AlarmCase{"JustAtBuzzerLimit", 5, -1, 5, false, 10, false, false},
                      AlarmCase{"JustAtShutdownLimit", -1, 7, -1, false, 7, true, false},
                      AlarmCase{"ThreeFull", 100, 100, 100, false, 300, false, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(CycleTest, ZeroOrNegativeThresholdsNeverTrigger) {
    // The total here is 0, and both 0 < 0 and 0 < -5 are false, so even an empty unit on battery
    // raises no alarm.
    settings.iBuzzerValue = 0;
    settings.iShowDownValue = -5;
    Start();
    WorkingTick();
    EXPECT_FALSE(snapshot.lowPower);
    EXPECT_EQ(host.countdownOpens, 0);
}

TEST_F(CycleTest, BuzzerIsStartedOnlyWhileNotRunning) {
    Start();
    WorkingTick();
    host.buzzerRunning = true;
    WorkingTick();
    EXPECT_EQ(host.buzzerStarts, 1);
    host.buzzerRunning = false;
    WorkingTick();
    EXPECT_EQ(host.buzzerStarts, 2);
}

TEST_F(CycleTest, ExternalPowerEndsTheEpisodeAndANewFallReopens) {
    Start();
    PackAt(PackId::A, 3);
    WorkingTick();
    ASSERT_EQ(host.countdownOpens, 1);
    CloseCountdown();  // cancelled
    // The latch survives the cancel, so a charge still at 3 % does not open the countdown again;
    // external power clears the latch below.
    WorkingTick();
    EXPECT_EQ(host.countdownOpens, 1) << "a cancelled countdown stays closed in its episode";
    Latches().lowPowerShown = true;
    ec.SetExternalPower(true);
    WorkingTick();
    EXPECT_FALSE(snapshot.lowPower);
    EXPECT_FALSE(Latches().lowPowerShown);
    EXPECT_FALSE(Latches().shutdownLatched);
    ec.SetExternalPower(false);
    WorkingTick();
    EXPECT_EQ(host.countdownOpens, 2);
}

TEST_F(CycleTest, RecoveringAboveTheShutdownLimitEndsTheEpisode) {
    Start();
    PackAt(PackId::A, 3);
    WorkingTick();
    CloseCountdown();
    PackAt(PackId::A, 8);  // at or above 7: episode over, buzzer still on (below 10)
    WorkingTick();
    EXPECT_FALSE(Latches().shutdownLatched);
    EXPECT_TRUE(snapshot.lowPower);
    PackAt(PackId::A, 6);
    WorkingTick();
    EXPECT_EQ(host.countdownOpens, 2);
}

// The events tell one start and one end per low-power episode, however many ticks it lasts,
// and the main window is asked to pop up once per episode.
TEST_F(CycleTest, ALowPowerEpisodeIsLoggedOnceAtItsStartAndOnceAtItsEnd) {
    testing::EventCapture events{eventsOut};
    Start();
    PackAt(PackId::A, 50);
    WorkingTick();
    PackAt(PackId::A, 8);  // under 10: the buzzer's episode, not yet the countdown's
    WorkingTick();
    WorkingTick();
    EXPECT_EQ(host.popUps, 1);
    ec.Fail(registers::kPowerStatus);
    WorkingTick();  // a tick that could not read decides nothing
    ec.Heal(registers::kPowerStatus);
    PackAt(PackId::A, 12);
    WorkingTick();
    WorkingTick();
    // 9 is under the buzzer limit but not under the shutdown limit, so no countdown opens and
    // suspends a tick.
    PackAt(PackId::A, 9);
    WorkingTick();
    ec.SetExternalPower(true);
    WorkingTick();
    WorkingTick();

    ASSERT_EQ(events.Events(),
              (std::vector<PowerEvent>{PowerEvent::LowPowerStarted, PowerEvent::LowPowerEnded,
                                       PowerEvent::LowPowerStarted, PowerEvent::LowPowerEnded}));
    const auto entries = events.Entries();
    EXPECT_EQ(entries[0].detail, "total 8 %, under 10 %");
    EXPECT_EQ(entries[1].detail, "total 12 %");
    EXPECT_EQ(entries[3].detail, "external power");
    EXPECT_EQ(host.popUps, 2) << "one pop-up per episode";
}

TEST(PackPercent, SinglePrecisionRatioRoundedHalfUp) {
    struct Case {
        int remaining, full, percent;
    };
    // Half rounds up (1/200 is 0.5 %, giving 1) and results are capped at 100, as for 65535/1.
    // 21/40 and 23/40 are exactly 52.5 and 57.5 %, yet go to 52 and 58: neither ratio is exact in
    // binary, and in float the product with 100 ends just under 52.5 but at 57.5. In double
    // precision they would go to 53 and 57.
    for (const Case& k : {Case{1, 200, 1}, Case{0, 7800, 0}, Case{7800, 7800, 100},
                          Case{9000, 7800, 100}, Case{65535, 1, 100}, Case{3899, 7800, 50},
                          Case{3860, 7800, 49}, Case{1, 3, 33}, Case{2, 3, 67},
                          // Single and double precision round these two apart, either way.
                          Case{21, 40, 52}, Case{23, 40, 58}}) {
        EXPECT_EQ(PackPercent(k.remaining, k.full), k.percent) << k.remaining << "/" << k.full;
    }
}

TEST(CapacityLimit, StrictlyBelowTheShareOfNominal) {
    // The nominal capacity is 7800, so 50 % puts the limit at 3900: 3899 is under it, 3900 is not.
    // A limit of 0 % gives 0, and no capacity is below that.
    EXPECT_TRUE(CapacityBelowLimit(50, 3899));
    EXPECT_FALSE(CapacityBelowLimit(50, 3900));
    EXPECT_FALSE(CapacityBelowLimit(0, 1));
    EXPECT_TRUE(CapacityBelowLimit(100, 7799));
    EXPECT_FALSE(CapacityBelowLimit(100, 7800));
}

TEST_F(CycleTest, PercentNeedsBothCapacityReadsAndANonZeroFull) {
    Start();
    ec.SetPack(PackId::A, 100, 200, 500, true);
    WorkingTick();
    EXPECT_EQ(snapshot.pack(PackId::A).percent, 50);
    // 150 of 200 would be 75 %, so an update that slips through is visible. First the high byte of
    // the full capacity cannot be read, then the full capacity is 0 and cannot serve as a divisor;
    // either way the old 50 stays.
    ec.SetWord(0x071E, 150);
    ec.Fail(0x0721);
    WorkingTick();
    EXPECT_EQ(snapshot.pack(PackId::A).percent, 50);
    ec.Heal(0x0721);
    ec.SetWord(0x0720, 0);
    WorkingTick();
    EXPECT_EQ(snapshot.pack(PackId::A).percent, 50);
}

// Alert lines of one working tick for pack B, limits 300 cycles / 50 %.
struct AlertCase {
    const char* name;
    int cycles;
    int full;
    bool failFull;
    std::string text;
};

class AlertLineTest : public CycleTest, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(AlertLineTest, LinesAndPending) {
    const AlertCase& k = GetParam();
    Start();
    ec.SetExternalPower(true);
    ec.SetPack(PackId::B, 100, static_cast<std::uint16_t>(k.full), 500, false);
    ec.SetWord(0x07AE, static_cast<std::uint16_t>(k.cycles));
    // A failing byte of pack B's full capacity keeps the whole tick out, so no line appears
    // although 100 is far under the limit.
    if (k.failFull)
        ec.Fail(0x07A1);
    WorkingTick();
    EXPECT_EQ(Latches().alertText, k.text);
    EXPECT_EQ(Latches().alertPending, !k.text.empty());
}

// The limits are strict here as well: 300 cycles raise nothing and 301 do, a capacity of 3900
// raises nothing and 3899 does. A full capacity of 0 is skipped rather than judged as low.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlertLineTest,
    ::testing::Values(
        AlertCase{"Healthy", 300, 3900, false, ""},
        AlertCase{"CyclesOneAbove", 301, 3900, false, "Battery B Charge Times Over setting;"},
        AlertCase{"CapacityBelow", 300, 3899, false, "Battery B FullChargeCapacity under setting;"},
        AlertCase{
            "Both", 65535, 100, false,
            "Battery B Charge Times Over setting;Battery B FullChargeCapacity under setting;"},
        AlertCase{"ZeroCapacitySkipsTheCheck", 0, 0, false, ""},
        AlertCase{"FailedCapacityReadSkipsTheCheck", 0, 100, true, ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(CycleTest, AlertLinesOfAllPacksAreJoinedInPackOrder) {
    Start();
    ec.SetExternalPower(true);
    for (PackId pack : kAllPacks) {
        ec.SetPack(pack, 100, 7800, 500, false);
        ec.SetWord(registers::PackBase(pack) + registers::kCycleCount, 999);
    }
    WorkingTick();
    EXPECT_EQ(Latches().alertText,
              "Battery A Charge Times Over setting;Battery B Charge Times Over setting;"
              "Battery C Charge Times Over setting;");
}

TEST_F(CycleTest, PackStateFromCurrentAndDischarging) {
    struct Case {
        std::uint16_t current;
        bool discharging;
        PackState state;
    };
    Start();
    ec.SetExternalPower(true);
    // A current of 10 is still standby and 11 is the first that counts; the discharging flag then
    // picks InUse or Charging. 65535 is a large unsigned value, not -1, so it counts as charging.
    for (const Case& k : {Case{10, true, PackState::Standby}, Case{11, true, PackState::InUse},
                          Case{11, false, PackState::Charging}, Case{0, false, PackState::Standby},
                          Case{65535, false, PackState::Charging}}) {
        ec.SetPack(PackId::C, 100, 200, k.current, k.discharging);
        WorkingTick();
        EXPECT_EQ(snapshot.pack(PackId::C).state, k.state) << k.current << " " << k.discharging;
    }
}

// A tick whose reads fail in part is kept out whole: its values would mix with old ones.
TEST_F(CycleTest, AFailedReadKeepsTheWholeTickOut) {
    Start();
    ec.SetExternalPower(true);
    ec.SetPack(PackId::A, 100, 200, 500, true);
    ec.Fail(0x0715);
    EXPECT_EQ(WorkingTick(), TickOutcome::PartialRead);
    EXPECT_EQ(snapshot.pack(PackId::A).state, PackState::NotPresent) << "nothing applied";
    // External power was on and the failing register belongs to a pack, yet the power state is
    // held back too.
    EXPECT_FALSE(snapshot.externalPower);
    ec.Heal(0x0715);
    EXPECT_EQ(WorkingTick(), TickOutcome::Worked);
    EXPECT_EQ(snapshot.pack(PackId::A).state, PackState::InUse);
    EXPECT_EQ(snapshot.pack(PackId::A).percent, 50);
}

// The unit at 3 % on battery whose reads fail in part: no alarm is decided on the old 50 %,
// two such ticks in a row are a lost EC access (told once), and the first complete tick
// brings the access back and decides on the true charge.
TEST_F(CycleTest, TicksThatCannotReadEverythingAreABlindMonitor) {
    testing::EventCapture events{eventsOut};
    PackAt(PackId::A, 50);
    Start();
    ASSERT_EQ(WorkingTick(), TickOutcome::Worked);
    PackAt(PackId::A, 3);
    ec.Fail(0x071F);  // the remaining capacity's high byte
    EXPECT_EQ(WorkingTick(), TickOutcome::PartialRead);
    EXPECT_EQ(snapshot.pack(PackId::A).percent, 50);
    EXPECT_TRUE(cycle.EcAccessAvailable()) << "one tick is not yet a blind monitor";
    EXPECT_EQ(WorkingTick(), TickOutcome::PartialRead);
    // The driver stayed reachable here; the second incomplete tick in a row is enough to make this
    // a loss.
    EXPECT_FALSE(cycle.EcAccessAvailable());
    EXPECT_EQ(host.ecAccessChanges, std::vector<bool>{false});
    EXPECT_EQ(host.countdownOpens, 0) << "nothing decided on values it could not read";
    ec.Heal(0x071F);
    // 3 % is under the shutdown limit, so the first complete tick opens the countdown and reports
    // that it waits.
    EXPECT_EQ(WorkingTick(), TickOutcome::AwaitingCountdown);
    EXPECT_EQ(snapshot.pack(PackId::A).percent, 3);
    EXPECT_EQ(host.ecAccessChanges, (std::vector<bool>{false, true}));
    EXPECT_EQ(events.Count(PowerEvent::EcAccessLost), 1);
    EXPECT_EQ(events.Count(PowerEvent::EcAccessRestored), 1);
}

TEST_F(CycleTest, AbsentPackIsReset) {
    Start();
    ec.SetExternalPower(true);
    PackAt(PackId::B, 60);
    WorkingTick();
    EXPECT_EQ(snapshot.pack(PackId::B).percent, 60);
    ec.RemovePack(PackId::B);
    WorkingTick();
    EXPECT_EQ(snapshot.pack(PackId::B).percent, 0);
    EXPECT_EQ(snapshot.pack(PackId::B).state, PackState::NotPresent);
    EXPECT_EQ(snapshot.pack(PackId::B).temperature, -1);
}

TEST_F(CycleTest, NameMismatchWarnsPackAOnTheSeventhAndPackBOnTheTwelfthTick) {
    Start();
    ec.SetExternalPower(true);
    PackAt(PackId::A, 50);
    PackAt(PackId::B, 50);
    ec.SetName("OTHER1");
    int warnedA = 0, warnedB = 0;
    for (int tick = 1; tick <= 14; ++tick) {
        WorkingTick();
        if (warnedA == 0 && snapshot.pack(PackId::A).nameWarning)
            warnedA = tick;
        if (warnedB == 0 && snapshot.pack(PackId::B).nameWarning)
            warnedB = tick;
    }
    EXPECT_EQ(warnedA, 7);
    EXPECT_EQ(warnedB, 12);
    // The counter stops one short of the warning tick: pack A counts 1 to 6 on the first six
    // ticks, and a mismatch with the counter at 6 sets the warning and leaves the counter there.
    // Pack B does the same at 11. One matching name then clears counter and warning at once.
    EXPECT_EQ(snapshot.pack(PackId::A).nameMismatchCount, 6);
    EXPECT_EQ(snapshot.pack(PackId::B).nameMismatchCount, 11);
    ec.SetName("ZAV780");
    WorkingTick();
    EXPECT_FALSE(snapshot.pack(PackId::A).nameWarning);
    EXPECT_EQ(snapshot.pack(PackId::A).nameMismatchCount, 0);
}

TEST_F(CycleTest, NameJudgedByItsFirstSixCharactersAndAFailedReadCountsNothing) {
    Start();
    ec.SetExternalPower(true);
    PackAt(PackId::A, 50);
    // Seven characters, of which the first six equal the expected name, so this is a match; the
    // lowercase name further down differs in case alone and counts as a mismatch.
    ec.SetName("ZAV7809");
    ec.SetByte(0x073B, 7);
    WorkingTick();
    EXPECT_EQ(snapshot.pack(PackId::A).nameMismatchCount, 0);
    ec.Fail(0x073B);
    EXPECT_EQ(WorkingTick(), TickOutcome::PartialRead);
    EXPECT_EQ(snapshot.pack(PackId::A).nameMismatchCount, 0) << "an unread name is no mismatch";
    ec.Heal(0x073B);
    ec.SetName("zav780");
    WorkingTick();
    EXPECT_EQ(snapshot.pack(PackId::A).nameMismatchCount, 1);
}

class MailGateTest : public CycleTest {
  protected:
    // The pack is at 1 % but external power is on, so no alarm or countdown gets between the ticks
    // and the mail decision. The gate time is taken in Start, at minute 0.
    void SetUp() override {
        settings.iAutoSend = 1;
        Start();
        ec.SetExternalPower(true);
        ec.SetPack(PackId::A, 100, 7800, 500, false);
        ec.SetWord(0x072E, 301);  // a persisting alert
    }
    // Working ticks a minute apart for the given number of hours.
    void RunHours(int hours) {
        for (int minute = 0; minute < hours * 60; ++minute) {
            WorkingTick();
            clock.Advance(60);
        }
    }
};

// Working ticks a minute apart from minute 0 up to and including the last minute, with an
// alert that persists throughout: the first mail goes out at once, the next ones when six hours
// have passed since the gate last opened.
struct GateCase {
    int lastMinute;
    std::size_t mailsStarted;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter when a
// case fails.
void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.mailsStarted << " mail(s) by minute " << c.lastMinute;
}

class MailGateTableTest : public MailGateTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(MailGateTableTest, MailsStartedByElapsedMinutes) {
    for (int minute = 0; minute <= GetParam().lastMinute; ++minute) {
        WorkingTick();
        clock.Advance(60);
    }
    ASSERT_EQ(mail.starts.size(), GetParam().mailsStarted);
    for (const auto& start : mail.starts) {
        EXPECT_EQ(start.mode, 1);
        EXPECT_EQ(start.text, "Battery A Charge Times Over setting;");
    }
    EXPECT_EQ(mail.starts.back().mode, 1);
}

// Reopening is due at six hours sharp: minute 359 still has one mail, minute 360 the second, since
// 360 minutes have passed. The next is due at 720, counted from 360.
INSTANTIATE_TEST_SUITE_P(SixHourBoundaries, MailGateTableTest,
                         ::testing::Values(GateCase{0, 1}, GateCase{359, 1}, GateCase{360, 2},
                                           GateCase{719, 2}, GateCase{720, 3},
                                           GateCase{13 * 60, 3}),
                         [](const auto& testCase) {
                             return "Minute" + std::to_string(testCase.param.lastMinute);
                         });

TEST_F(MailGateTest, GateReopensEverySixHoursEvenWithoutAnAlert) {
    ec.SetWord(0x072E, 10);
    // With no alert nothing is mailed, so the gate is open whenever an alert does come: the one
    // set at minute 420 goes out in that tick and closes the gate.
    RunHours(7);
    EXPECT_TRUE(mail.starts.empty());
    EXPECT_TRUE(Latches().mailGateOpen);
    ec.SetWord(0x072E, 301);
    WorkingTick();
    EXPECT_EQ(mail.starts.size(), 1u);
    EXPECT_FALSE(Latches().mailGateOpen);
}

TEST_F(MailGateTest, AutoSendOffNeverMailsAndKeepsTheGateOpen) {
    // On only when exactly 1; after 13 hours off, the first alert goes out at once.
    for (std::int32_t off : {0, 2}) {
        settings.iAutoSend = off;
        RunHours(13);
        EXPECT_TRUE(mail.starts.empty()) << off;
        EXPECT_TRUE(Latches().mailGateOpen) << off;
        // The alert stays pending as long as no mail is started for it; starting one clears it
        // below.
        EXPECT_TRUE(Latches().alertPending) << off;
    }
    settings.iAutoSend = 1;
    WorkingTick();
    ASSERT_EQ(mail.starts.size(), 1u);
    EXPECT_FALSE(Latches().alertPending);
}

class NestedCountdownTest : public CycleTest {
  protected:
    // There is no external power here and 3 % is under the shutdown limit, so the first working
    // tick of a test opens the countdown. The alert is written after PackAt, and again after a
    // later PackAt, so it holds whatever PackAt does to that register.
    void SetUp() override {
        settings.iAutoSend = 1;
        Start();
        PackAt(PackId::A, 3);
        ec.SetWord(0x072E, 301);  // an alert waiting for step 10
    }
};

TEST_F(NestedCountdownTest, TheOpeningTickWaitsAndNestedTicksKeepRunning) {
    EXPECT_EQ(WorkingTick(), TickOutcome::AwaitingCountdown);
    EXPECT_EQ(host.countdownOpens, 1);
    EXPECT_TRUE(mail.starts.empty()) << "the mail decision waits for the countdown";
    EXPECT_TRUE(cycle.AwaitingCountdownClose());

    // Ticks while it is open: work goes on, no second countdown.
    PackAt(PackId::A, 2);
    ec.SetWord(0x072E, 301);
    EXPECT_EQ(WorkingTick(), TickOutcome::Worked);
    EXPECT_EQ(WorkingTick(), TickOutcome::Worked);
    EXPECT_EQ(snapshot.pack(PackId::A).percent, 2);
    EXPECT_EQ(host.countdownOpens, 1);
    EXPECT_EQ(mail.starts.size(), 1u) << "nested ticks decide about mail themselves";

    const int repaints = host.repaints;
    CloseCountdown();
    EXPECT_FALSE(cycle.AwaitingCountdownClose());
    EXPECT_EQ(host.repaints, repaints + 1);
    EXPECT_EQ(mail.starts.size(), 1u) << "the gate closed by the nested tick stays closed";
}

TEST_F(NestedCountdownTest, ClosingRunsTheMailDecisionWithTheSnapshotOfThatMoment) {
    ASSERT_EQ(WorkingTick(), TickOutcome::AwaitingCountdown);
    // Changed while the opening tick is suspended: the mail has to carry the text as it is at
    // closing time, not as it was when the tick began.
    Latches().alertText = "changed while open;";
    CloseCountdown();
    ASSERT_EQ(mail.starts.size(), 1u);
    EXPECT_EQ(mail.starts[0].text, "changed while open;");
    CloseCountdown();  // a second close report does nothing
    EXPECT_EQ(mail.starts.size(), 1u);
}

TEST_F(NestedCountdownTest, RecoveryAndNewFallWhileOpenDoNotStackASecondCountdown) {
    ASSERT_EQ(WorkingTick(), TickOutcome::AwaitingCountdown);
    PackAt(PackId::A, 8);
    WorkingTick();
    // The latch follows the charge even while the countdown is open. The new fall sets it again,
    // but the open countdown keeps a second one from opening, and after closing the latch does the
    // same.
    EXPECT_FALSE(Latches().shutdownLatched);
    PackAt(PackId::A, 3);
    WorkingTick();
    EXPECT_EQ(host.countdownOpens, 1);
    EXPECT_TRUE(Latches().shutdownLatched);
    CloseCountdown();
    WorkingTick();
    EXPECT_EQ(host.countdownOpens, 1);
}

TEST_F(NestedCountdownTest, ACountdownClosedAtOnceFinishesTheTickOnce) {
    // The close reports arrive while the tick is still inside the host's open call. The tick has
    // to notice this and finish itself: it reports Worked instead of AwaitingCountdown, and mail
    // and repaint happen once, not once for each path.
    host.onOpenCountdown = [this] { CloseCountdown(); };
    const int repaints = host.repaints;
    EXPECT_EQ(WorkingTick(), TickOutcome::Worked);
    EXPECT_EQ(mail.starts.size(), 1u);
    EXPECT_EQ(host.repaints, repaints + 1);
}

}  // namespace
}  // namespace tesl
