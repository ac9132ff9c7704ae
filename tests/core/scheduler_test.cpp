#include "manager/core/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesl {
namespace {

using namespace std::chrono_literals;

// The loop sleeps until RunDue's answer: with nothing running it must not be woken at all, and
// a loop held up for a while fires each late timer once and keeps its rhythm from then on.
TEST(Scheduler, TellsWhenTheNextTimerIsDueAndFiresALateOneOnce) {
    Scheduler scheduler;
    std::vector<std::string> fired;
    const auto fast = scheduler.Add(500ms, [&] { fired.push_back("fast"); });
    const auto slow = scheduler.Add(2000ms, [&] { fired.push_back("slow"); });
    EXPECT_EQ(scheduler.RunDue(0), Scheduler::kNothingDue) << "nothing started, nothing due";

    scheduler.Start(fast, 0);
    scheduler.Start(slow, 0);
    EXPECT_EQ(scheduler.RunDue(499), 500);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(scheduler.RunDue(500), 1000);
    EXPECT_EQ(fired, std::vector<std::string>{"fast"});

    fired.clear();
    EXPECT_EQ(scheduler.RunDue(7300), 7800) << "a late loop: once each, the rhythm from now";
    EXPECT_EQ(fired, (std::vector<std::string>{"fast", "slow"}));

    scheduler.Stop(fast);
    EXPECT_EQ(scheduler.NextDue(), 9300);
    scheduler.Stop(slow);
    EXPECT_EQ(scheduler.NextDue(), Scheduler::kNothingDue);
}

// The cycle opens the countdown from inside its own tick: the new timer counts from that
// moment, and the loop is told so that a wait already begun is shortened.
TEST(Scheduler, ATimerStartedByAnotherRunsFromThatMomentAndWakesTheLoop) {
    Scheduler scheduler;
    int changes = 0;
    scheduler.SetOnChange([&] { ++changes; });
    int countdownTicks = 0;
    const auto countdown = scheduler.Add(500ms, [&] { ++countdownTicks; });
    const auto cycle = scheduler.Add(500ms, [&] {
        if (!scheduler.Active(countdown))
            scheduler.Start(countdown);
    });
    scheduler.Start(cycle, 0);
    EXPECT_EQ(changes, 1);
    scheduler.RunDue(520);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(countdownTicks, 0) << "not in the tick that started it";
    EXPECT_EQ(scheduler.NextDue(), 1000);
    scheduler.RunDue(1020);
    EXPECT_EQ(countdownTicks, 1);
}

// A task carried by another timer has no deadline of its own: it runs in the carrier's wake-ups,
// every n-th one from its start, and never while the carrier is stopped.
TEST(Scheduler, ACarriedTaskRunsOnEveryNthFiringOfItsCarrierAndAddsNoWakeUp) {
    Scheduler scheduler;
    std::vector<std::string> fired;
    const auto tick = scheduler.Add(1000ms, [&] { fired.push_back("tick"); });
    const auto send = scheduler.AddCarried(tick, 2, [&] { fired.push_back("send"); });
    scheduler.StartAt(tick, 500);
    scheduler.Start(send, 0);
    EXPECT_EQ(scheduler.NextDue(), 500);
    EXPECT_EQ(scheduler.NextDue(send), Scheduler::kNothingDue);
    for (std::int64_t now = 500; now <= 4500; now += 1000)
        EXPECT_EQ(scheduler.RunDue(now), now + 1000) << "only the carrier's deadlines";
    EXPECT_EQ(fired,
              (std::vector<std::string>{"tick", "tick", "send", "tick", "tick", "send", "tick"}));

    fired.clear();
    scheduler.Stop(tick);
    EXPECT_EQ(scheduler.RunDue(10'000), Scheduler::kNothingDue);
    EXPECT_TRUE(fired.empty());
}

}  // namespace
}  // namespace tesl
