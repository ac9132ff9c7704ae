/*
 * Runs the headless host without real time or hardware and judges it mostly by the lines it
 * prints. The fixture starts with a unit low enough for both buzzer and countdown; a test then
 * moves a simulated clock that fires the runner's timers, changes the fake EC or the power-off
 * result in between, and looks at lines, requests and state. Time carries on from one run to the
 * next within a test. The status line is also formatted directly from a hand-filled snapshot.
 */
#include "manager/host/headless_runner.h"
#include "manager/host/status_line.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/testing/fake_sound.h"
#include "platform/testing/message_box_recorder.h"
#include "platform/testing/power_off_recorder.h"
#include "tests/core/support/fake_clock.h"
#include "tests/core/support/fake_ec.h"
#include "tests/core/support/recording_host.h"

namespace tesl {
namespace {

using testing::FakeClock;
using testing::FakeEc;

class HeadlessRunnerTest : public ::testing::Test {
  protected:
    HeadlessRunnerTest() {
        ec.SetName("ZAV780");
        // 78 is 1 % of 7800, so the packs hold 3 % and 2 %; the total of 5 is under both default
        // limits, 10 and 7.
        ec.SetPack(PackId::A, 78 * 3, 7800, 900, true);  // 3 %: buzzer and countdown
        ec.SetPack(PackId::B, 78 * 2, 7800, 900, true);
    }

    // The runner's loop: every 500 ms, the wall clock following.
    void RunFor(std::int64_t ms) {
        // The end is counted from the time already reached, so 1000 ms are two steps of 500. The
        // wall clock moves in whole seconds: at 1500 ms it stands at start + 1.
        const std::int64_t end = nowMs + ms;
        while (nowMs < end) {
            nowMs += 500;
            clock.Set(startWall + nowMs / 1000);
            runner.FireDueTimers(nowMs);
        }
    }
    int Count(const std::string& text) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.find(text) != std::string::npos;
        }));
    }

    platform::testing::MessageBoxRecorder boxes;
    FakeEc ec;
    FakeClock clock;
    // Initialised from the clock declared just above, so the order of these members matters; the
    // runner comes last because it is built from the others.
    const std::int64_t startWall = clock.NowSeconds();
    std::int64_t nowMs = 0;
    platform::testing::PowerOffRecorder powerOff;
    AppSettings settings;
    std::vector<std::string> lines;
    HeadlessRunner runner{{settings, ec, clock, powerOff,
                           [] { return std::make_unique<platform::testing::FakeSoundOutput>(); },
                           [](std::chrono::milliseconds) { std::this_thread::yield(); },
                           [this](const std::string& line) { lines.push_back(line); }}};
};

TEST_F(HeadlessRunnerTest, LowChargeRunsBuzzerAndCountdownToOnePowerOff) {
    runner.Start(nowMs);
    RunFor(1000);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find("driver V1.4, library V1.2"), std::string::npos);
    EXPECT_EQ(Count("Low Power ShutDown (< 7 %)"), 1);
    EXPECT_EQ(Count("A 3% InUse 30C | B 2% InUse 30C | C -- | total 5% | external power no | "
                    "buzzer on"),
              1)
        << lines[1];

    RunFor(40'000);
    for (int n = 30; n >= 0; --n) {
        const std::string line = "Shutdown Countdown   " + std::to_string(n);
        // Whole lines are compared here: a search for the text would find the line for 3 in the
        // one for 30 as well.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << n;
    }
    EXPECT_EQ(powerOff.Requests(), 1);
    EXPECT_EQ(Count("Power-off requested"), 1);
    // The search is case-sensitive, so it finds the status line and not the countdown's own line
    // for 12.
    EXPECT_EQ(Count("countdown 12"), 1) << "status lines show the count";
    runner.Stop();
    EXPECT_FALSE(runner.Monitor().GetBuzzer().Running());
}

TEST_F(HeadlessRunnerTest, AFailedPowerOffIsPrintedOnceAndShownOnTheStatusLine) {
    powerOff.SetSucceeds(false);
    runner.Start(nowMs);
    RunFor(40'000);
    // A failed request is not repeated in the seconds left after the count reaches 0; the
    // countdown stays open at 0 until external power returns.
    EXPECT_EQ(powerOff.Requests(), 1);
    EXPECT_EQ(Count("Power-off requested"), 1);
    EXPECT_EQ(Count("Power-off failed: recorder: exit status 1"), 1);
    EXPECT_NE(lines.back().find("| countdown 0 (power-off failed)"), std::string::npos)
        << lines.back();
    EXPECT_TRUE(runner.Countdown().IsOpen());
    ec.SetExternalPower(true);
    RunFor(2000);
    EXPECT_FALSE(runner.Countdown().IsOpen());
    EXPECT_NE(lines.back().find("| countdown -"), std::string::npos) << lines.back();
}

TEST_F(HeadlessRunnerTest, ExternalPowerClosesTheCountdownAndTheCycleCarriesOn) {
    runner.Start(nowMs);
    RunFor(18'000);
    ASSERT_TRUE(runner.Countdown().IsOpen());
    ASSERT_TRUE(runner.Cycle().AwaitingCountdownClose());
    ec.SetExternalPower(true);
    RunFor(2000);
    EXPECT_FALSE(runner.Countdown().IsOpen());
    EXPECT_FALSE(runner.Cycle().AwaitingCountdownClose());
    EXPECT_EQ(Count("Shutdown countdown closed: external power is present"), 1);
    RunFor(40'000);
    EXPECT_EQ(powerOff.Requests(), 0);
    EXPECT_FALSE(runner.Snapshot().lowPower);
    EXPECT_NE(lines.back().find("external power yes | buzzer off | countdown -"), std::string::npos)
        << lines.back();
}

TEST_F(HeadlessRunnerTest, CancelKeepsItClosedForTheRestOfTheEpisode) {
    runner.Start(nowMs);
    RunFor(3000);
    runner.CancelCountdown();
    // The charge is still under the limit for these 40 s, so it is the cancel that keeps a second
    // countdown away.
    RunFor(40'000);
    EXPECT_EQ(Count("Low Power ShutDown"), 1);
    EXPECT_EQ(powerOff.Requests(), 0);
}

TEST_F(HeadlessRunnerTest, HooksRunOnTheirPeriodAndExtendTheStatusLine) {
    // Set after the runner was built and still effective, since the runner works on these settings
    // by reference.
    settings.iAutoSend = 1;
    ec.SetExternalPower(true);
    // 999 charge cycles exceed the limit of 300, which raises an alert; the mail gate then closes,
    // so ten seconds bring one mail.
    ec.SetWord(0x072E, 999);
    testing::RecordingMail mail;
    runner.SetMailStarter(&mail);
    int sends = 0;
    int stops = 0;
    runner.AddPeriodicTask(std::chrono::milliseconds(2000), [&] { ++sends; });
    runner.AddStatusSuffix([] { return std::string("peers 2"); });
    runner.AddStopHook([&] { ++stops; });
    runner.Start(nowMs);
    RunFor(10'000);
    EXPECT_EQ(sends, 5);
    EXPECT_EQ(mail.starts.size(), 1u);
    EXPECT_NE(lines.back().find("| peers 2"), std::string::npos) << lines.back();
    runner.Stop();
    runner.Stop();
    EXPECT_EQ(stops, 1);
}

TEST_F(HeadlessRunnerTest, AFailingStatusReadIsReportedOnceAndNothingElseHappens) {
    ec.Fail(registers::kPowerStatus);
    runner.Start(nowMs);
    RunFor(5000);
    EXPECT_EQ(Count("EC status read failed"), 1);
    EXPECT_EQ(Count("Low Power"), 0);
    ec.Heal(registers::kPowerStatus);
    RunFor(1000);
    EXPECT_EQ(Count("Low Power ShutDown"), 1);
}

}  // namespace
}  // namespace tesl

namespace tesl {
namespace {

TEST(StatusLine, ShowsEachPackTheTotalsAndTheAlarms) {
    BatterySnapshot snapshot;
    AppSettings settings;
    testing::FakeClock clock;
    platform::testing::PowerOffRecorder powerOff;
    ShutdownCountdown countdown(snapshot, clock, powerOff);
    PackReading& a = snapshot.pack(PackId::A);
    a.state = PackState::InUse;
    a.percent = 25;
    a.temperature = 200;
    a.timeToEmpty = 135;
    PackReading& c = snapshot.pack(PackId::C);
    c.state = PackState::Charging;
    c.percent = 60;
    c.temperature = 31;
    // 65535 yields no time text in the line, whereas the 135 minutes of pack A become 2 hr 15 min.
    c.timeToFull = 65535;
    c.nameWarning = true;
    snapshot.totalPercent = 85;
    EXPECT_EQ(FormatStatusLine(snapshot, settings, countdown),
              "A 25% InUse 200C empty in 2 hr 15 min | B -- | C 60% Charging 31C (unknown pack) | "
              "total 85% | external power no | buzzer off | countdown -");

    snapshot.lowPower = true;
    // With the alarm on and the switch at 0, the buzzer is shown as silent instead of on or off.
    settings.iBuzzerSwitch = 0;
    countdown.Open();
    const std::string line = FormatStatusLine(snapshot, settings, countdown);
    EXPECT_NE(line.find("buzzer silent | countdown 30"), std::string::npos) << line;
}

}  // namespace
}  // namespace tesl
