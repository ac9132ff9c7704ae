/*
 * Drives a ShutdownCountdown with a hand-set clock, a battery snapshot the tests edit and a
 * recorder in place of a real power-off, then checks the tick results, the seconds left, the
 * requests made and the events raised. A test first opens the countdown, then changes an input and
 * calls Tick, because time running out and external power coming on are noticed only there. The
 * power-off result may arrive between two ticks: the state shows it at once, while its event waits
 * for a tick.
 */
#include "manager/core/shutdown_countdown.h"

#include <gtest/gtest.h>

#include "platform/testing/power_off_recorder.h"
#include "tests/core/support/event_capture.h"
#include "tests/core/support/fake_clock.h"

namespace tesl {
namespace {

using platform::testing::PowerOffRecorder;
using testing::EventCapture;
using testing::FakeClock;

class CountdownTest : public ::testing::Test {
  protected:
    CountdownTest() {
        // Set in the constructor body, when closes, declared after countdown, is already
        // initialised.
        countdown.SetOnClosed([this] { ++closes; });
    }
    void Open() { countdown.Open(); }
    // The argument is counted from openedAt, not from the previous tick: TickAt(1) twice is two
    // ticks within one second, and TickAt(-100) puts the clock before the opening.
    CountdownTick TickAt(int secondsSinceOpen) {
        clock.Set(openedAt + secondsSinceOpen);
        return countdown.Tick(kCountdownTimerId);
    }

    BatterySnapshot snapshot;
    FakeClock clock;
    // Equals the opening time only because tests call Open before moving the clock. After a
    // reopening at a later time, TickAt no longer counts from the current opening.
    const std::int64_t openedAt = clock.NowSeconds();
    PowerOffRecorder powerOff;
    PowerEventFanOut eventsOut;
    // Declared after the four objects it is built from, so they exist before it and are destroyed
    // after it. It sees later edits to snapshot and clock, which the tests rely on.
    ShutdownCountdown countdown{snapshot, clock, powerOff, eventsOut};
    int closes = 0;
};

TEST_F(CountdownTest, ShowsThirtyBeforeTheFirstTickAndCountsDownOnceASecond) {
    Open();
    EXPECT_EQ(countdown.Remaining(), 30);
    // The repeated 1 shows that the count follows the clock and not the number of ticks, and the
    // jump from 2 to 29 shows that skipped seconds are made up. At 30 the result is still
    // Counting, though nothing is left.
    const std::pair<int, int> steps[] = {{0, 30}, {1, 29}, {1, 29}, {2, 28}, {29, 1}, {30, 0}};
    for (auto [elapsed, remaining] : steps) {
        EXPECT_EQ(TickAt(elapsed), CountdownTick::Counting);
        EXPECT_EQ(countdown.Remaining(), remaining) << elapsed;
    }
}

TEST_F(CountdownTest, PowersOffOnceWhenThirtySecondsHavePassed) {
    Open();
    TickAt(29);
    EXPECT_EQ(powerOff.Requests(), 0);
    TickAt(30);
    EXPECT_EQ(powerOff.Requests(), 1);
    // Further ticks, in the same second or 15 seconds late, must neither ask again nor take the
    // count below 0.
    TickAt(30);
    TickAt(45);
    EXPECT_EQ(powerOff.Requests(), 1);
    EXPECT_TRUE(countdown.IsOpen()) << "stays open at 0 until the machine goes down";
    EXPECT_EQ(countdown.Remaining(), 0);
}

TEST_F(CountdownTest, ALateTickStillPowersOff) {
    Open();
    TickAt(2);
    // No tick lands on second 30 here, so the power-off has to depend on the time being up, not on
    // the count being exactly 0; 30 - 31 is shown as 0.
    EXPECT_EQ(TickAt(31), CountdownTick::Counting);
    EXPECT_EQ(powerOff.Requests(), 1);
    EXPECT_EQ(countdown.Remaining(), 0) << "the time is up: no stale count is left showing";
}

TEST_F(CountdownTest, AFailingPowerOffIsNotRetried) {
    powerOff.SetSucceeds(false);
    Open();
    TickAt(30);
    TickAt(31);
    EXPECT_EQ(powerOff.Requests(), 1);
    EXPECT_TRUE(countdown.IsOpen());
}

TEST_F(CountdownTest, AFailedPowerOffIsShownAndLoggedAndTheCountStaysAtZero) {
    EventCapture events{eventsOut};
    powerOff.SetSucceeds(false);
    // Holds the answer back until Answer(), so the Pending state can be seen before the failure.
    powerOff.SetAnswersLater(true);
    Open();
    TickAt(30);
    EXPECT_EQ(countdown.GetPowerOffState(), PowerOffState::Pending);
    EXPECT_EQ(countdown.PowerOffFailure(), "");
    powerOff.Answer();  // from the request's thread, between two ticks
    EXPECT_EQ(countdown.GetPowerOffState(), PowerOffState::Failed);
    EXPECT_EQ(countdown.PowerOffFailure(), "recorder: exit status 1");
    // The first of these ticks raises PowerOffFailed; the second would expose a repeated event or
    // request.
    TickAt(31);
    TickAt(60);
    EXPECT_EQ(countdown.Remaining(), 0);
    EXPECT_TRUE(countdown.IsOpen());
    EXPECT_EQ(powerOff.Requests(), 1) << "a refused power-off is not repeated";
    EXPECT_EQ(events.Events(),
              (std::vector<PowerEvent>{PowerEvent::CountdownOpened, PowerEvent::PowerOffRequested,
                                       PowerEvent::PowerOffFailed}));
    EXPECT_EQ(events.Entries().back().detail, "recorder: exit status 1");
}

TEST_F(CountdownTest, AnAcceptedPowerOffIsLoggedWithItsResult) {
    EventCapture events{eventsOut};
    // Set before Open because the CountdownOpened event carries the total charge as its detail.
    snapshot.totalPercent = 5;
    Open();
    // The recorder answers at once here, so this single tick raises both the request and its
    // result.
    TickAt(30);
    EXPECT_EQ(countdown.GetPowerOffState(), PowerOffState::Accepted);
    EXPECT_EQ(events.Events(),
              (std::vector<PowerEvent>{PowerEvent::CountdownOpened, PowerEvent::PowerOffRequested,
                                       PowerEvent::PowerOffAccepted}));
    EXPECT_EQ(events.Entries()[0].detail, "total 5 %");
}

TEST_F(CountdownTest, ARequestThatCannotStartIsTriedAgainOnTheNextTick) {
    EventCapture events{eventsOut};
    powerOff.SetThreadStartFails(true);
    Open();
    TickAt(30);
    TickAt(30);
    // Attempts counts each try, Requests only those that got started: two ticks fail to start, the
    // one at 31 succeeds, and the one at 32 adds nothing, giving 3 and 1. A failed start stays
    // Pending and raises no event, unlike a refused power-off, which is final.
    EXPECT_EQ(powerOff.Attempts(), 2);
    EXPECT_EQ(countdown.GetPowerOffState(), PowerOffState::Pending);
    powerOff.SetThreadStartFails(false);
    TickAt(31);
    TickAt(32);
    EXPECT_EQ(powerOff.Requests(), 1);
    EXPECT_EQ(powerOff.Attempts(), 3);
    EXPECT_EQ(countdown.GetPowerOffState(), PowerOffState::Accepted);
    EXPECT_EQ(events.Count(PowerEvent::PowerOffRequested), 1);
}

// The request's thread only stores its result: the event is raised by the next tick, on the
// thread that runs the countdown (where the fleet link and the status output hear it), once.
TEST_F(CountdownTest, AResultIsRaisedOnceByTheNextTick) {
    EventCapture events{eventsOut};
    powerOff.SetAnswersLater(true);
    Open();
    TickAt(30);
    powerOff.Answer();
    EXPECT_EQ(events.Count(PowerEvent::PowerOffAccepted), 0) << "not from the request's thread";
    // The first tick raises the stored result, the second shows that it is not raised again.
    TickAt(30);
    TickAt(31);
    EXPECT_EQ(events.Count(PowerEvent::PowerOffAccepted), 1);
}

TEST_F(CountdownTest, ExternalPowerAtTwelveClosesItAndRunsNothing) {
    EventCapture events{eventsOut};
    Open();
    TickAt(18);
    EXPECT_EQ(countdown.Remaining(), 12);
    snapshot.externalPower = true;
    EXPECT_EQ(TickAt(19), CountdownTick::ClosedByExternalPower);
    EXPECT_FALSE(countdown.IsOpen());
    EXPECT_EQ(closes, 1);
    // Well past the thirty seconds, to show that a closed countdown can no longer reach the
    // power-off.
    EXPECT_EQ(TickAt(40), CountdownTick::NotOpen);
    EXPECT_EQ(powerOff.Requests(), 0);
    ASSERT_EQ(events.Events(), (std::vector<PowerEvent>{PowerEvent::CountdownOpened,
                                                        PowerEvent::CountdownClosedByMains}));
    // The detail is the count from the tick at 18, 30 - 18 = 12; the closing tick at 19 does not
    // first bring it down to 11.
    EXPECT_EQ(events.Entries()[1].detail, "12 s left");
}

TEST_F(CountdownTest, ExternalPowerAtTheLastSecondStillWinsOverThePowerOff) {
    Open();
    // At second 30 both conditions hold, so external power has to be checked before the elapsed
    // time.
    snapshot.externalPower = true;
    EXPECT_EQ(TickAt(30), CountdownTick::ClosedByExternalPower);
    EXPECT_EQ(powerOff.Requests(), 0);
}

TEST_F(CountdownTest, CancelClosesItOnce) {
    EventCapture events{eventsOut};
    Open();
    TickAt(5);
    countdown.Cancel();
    EXPECT_FALSE(countdown.IsOpen());
    EXPECT_EQ(closes, 1);
    // Cancelling a closed countdown does nothing: no second callback, and no second event in the
    // list below.
    countdown.Cancel();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(TickAt(40), CountdownTick::NotOpen);
    EXPECT_EQ(powerOff.Requests(), 0);
    ASSERT_EQ(events.Events(), (std::vector<PowerEvent>{PowerEvent::CountdownOpened,
                                                        PowerEvent::CountdownCancelled}));
    EXPECT_EQ(events.Entries()[1].detail, "25 s left");
}

TEST_F(CountdownTest, OtherTimersAreIgnoredAndAClockSetBackShowsThirty) {
    Open();
    // NotOpen is also the answer to a foreign timer id while the countdown is open, so it does not
    // prove that the countdown is closed.
    EXPECT_EQ(countdown.Tick(12345), CountdownTick::NotOpen);
    // Unbounded, the count would be 30 + 100 = 130; it is held at 30.
    TickAt(-100);
    EXPECT_EQ(countdown.Remaining(), 30);
    EXPECT_EQ(powerOff.Requests(), 0);
}

TEST_F(CountdownTest, ReopeningStartsAFreshCount) {
    Open();
    // Runs as far as the request, so the reopening has an old request and result to clear.
    TickAt(30);
    countdown.Cancel();
    // The clock is now 130 seconds past the first opening; a count still based on that would show
    // 0.
    clock.Advance(100);
    countdown.Open();
    EXPECT_EQ(countdown.Remaining(), 30);
    EXPECT_FALSE(countdown.PowerOffRequested());
    EXPECT_EQ(countdown.GetPowerOffState(), PowerOffState::NotRequested);
}

}  // namespace
}  // namespace tesl
