// The publisher's bounded queue and its reconnect back-off.
#include <gtest/gtest.h>

#include <set>

#include "manager/fleet/publish_queue.h"
#include "manager/fleet/reconnect_backoff.h"
#include "manager/fleet/reconnect_policy.h"

namespace tesl::fleet {
namespace {

OutgoingMessage Status(const std::string& payload) {
    return {MessageKind::Status, "p/u/status", payload, true};
}
OutgoingMessage Event(const std::string& payload) {
    return {MessageKind::Event, "p/u/event", payload, false};
}

// Empties the queue through Pop(), which ends the loop by returning nothing. The payloads come out
// in sending order, and the queue is empty afterwards, so a test can drain it only once.
std::vector<std::string> DrainPayloads(PublishQueue& queue) {
    std::vector<std::string> payloads;
    while (auto m = queue.Pop())
        payloads.push_back(m->payload);
    return payloads;
}

// With room for two statuses, s3 pushes out s1 and s4 pushes out s2, which makes two drops. The
// drain also shows that the two kinds keep their common order of arrival: e1 and e2 came before s3
// and s4.
TEST(PublishQueue, AFullQueueDropsTheOldestStatusAndNeverAnEvent) {
    PublishQueue queue(2, 100);
    queue.Push(Status("s1"));
    queue.Push(Event("e1"));
    queue.Push(Status("s2"));
    queue.Push(Event("e2"));
    queue.Push(Status("s3"));
    queue.Push(Status("s4"));
    EXPECT_EQ(queue.Counters().statusesDropped, 2u);
    EXPECT_EQ(queue.Counters().eventsDropped, 0u);
    EXPECT_EQ(DrainPayloads(queue), (std::vector<std::string>{"e1", "e2", "s3", "s4"}));
}

TEST(PublishQueue, EventsHaveTheirOwnBoundAndAreCountedWhenItIsReached) {
    PublishQueue queue(1, 3);
    // Five events meet a bound of three, so e4 pushes out e1 and e5 pushes out e2. The status
    // still fits, because the bounds are separate.
    for (int i = 1; i <= 5; ++i)
        queue.Push(Event("e" + std::to_string(i)));
    queue.Push(Status("s"));
    EXPECT_EQ(queue.Counters().eventsDropped, 2u);
    EXPECT_EQ(queue.Counters().statusesDropped, 0u);
    EXPECT_EQ(DrainPayloads(queue), (std::vector<std::string>{"e3", "e4", "e5", "s"}));
}

// Push() on a full kind drops the oldest entry, but PushFront() gives way itself: s1 is discarded
// and counted as a dropped status, while the newer s2 stays.
TEST(PublishQueue, MessagesPutBackGoFirstUnlessNewerOnesFillTheirPlace) {
    PublishQueue queue(1, 10);
    queue.Push(Event("e2"));
    queue.PushFront(Event("e1"));
    queue.Push(Status("s2"));
    queue.PushFront(Status("s1"));  // older than the queued one, and there is room for one
    EXPECT_EQ(queue.Counters().statusesDropped, 1u);
    EXPECT_TRUE(queue.HasStatus());
    EXPECT_EQ(DrainPayloads(queue), (std::vector<std::string>{"e1", "e2", "s2"}));
    EXPECT_FALSE(queue.HasStatus());
}

TEST(ReconnectBackoff, DoublesWithJitterInTheUpperHalfUpToTheLongestWait) {
    using std::chrono::milliseconds;
    ReconnectBackoff backoff(milliseconds(1000), milliseconds(60000), 42);
    std::int64_t base = 1000;
    // The upper limit runs 1000, 2000, 4000 and so on to 32000, then stays at 60000 from the
    // seventh attempt, so twelve rounds also cover the capped waits.
    for (int attempt = 0; attempt < 12; ++attempt) {
        const auto wait = backoff.Next().count();
        EXPECT_GE(wait, base / 2) << attempt;
        EXPECT_LE(wait, base) << attempt;
        base = std::min<std::int64_t>(base * 2, 60000);
    }
    backoff.Reset();
    // Without the reset this wait would be at least 30000, half of the longest one.
    EXPECT_LE(backoff.Next().count(), 1000);
}

TEST(ReconnectBackoff, UnitsStartedTogetherSpreadTheirRetries) {
    using std::chrono::milliseconds;
    std::set<std::int64_t> waits;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        ReconnectBackoff backoff(milliseconds(1000), milliseconds(60000), seed);
        // Five discarded waits bring the sixth into the range 16000 to 32000, where the jitter has
        // room to tell the seeds apart.
        for (int i = 0; i < 5; ++i)
            backoff.Next();
        waits.insert(backoff.Next().count());
    }
    EXPECT_GT(waits.size(), 15u);
}

// The publisher's and the watcher's one policy, on a clock of the test's own.
TEST(ReconnectPolicy, FirstAttemptAtOnceThenBackOffUntilConnectedAgain) {
    using std::chrono::milliseconds;
    const ReconnectPolicy::Clock::time_point start{};
    ReconnectPolicy policy(milliseconds(1000), milliseconds(4000), milliseconds(10000), 7);
    policy.AttemptNow(start);
    EXPECT_TRUE(policy.AttemptDue(start));
    EXPECT_EQ(policy.UntilNextAttempt(start), milliseconds(0));

    policy.AttemptStarted(start);
    // The time limit itself still counts as in time; one millisecond more does not.
    EXPECT_FALSE(policy.AttemptTimedOut(start + milliseconds(10000)));
    EXPECT_TRUE(policy.AttemptTimedOut(start + milliseconds(10001)));

    std::int64_t base = 1000;
    auto now = start;
    // The upper limits are 1000, 2000, 4000 and 4000, so the fourth failure checks the cap. The
    // clock moves exactly to the next attempt, which must be due at that instant and not a
    // millisecond earlier.
    for (int failure = 0; failure < 4; ++failure) {
        const milliseconds wait = policy.Failed(now);
        EXPECT_GE(wait.count(), base / 2) << failure;
        EXPECT_LE(wait.count(), base) << failure;
        EXPECT_EQ(policy.NextAttempt(), now + wait);
        EXPECT_FALSE(policy.AttemptDue(now + wait - milliseconds(1)));
        EXPECT_EQ(policy.UntilNextAttempt(now), wait);
        now += wait;
        EXPECT_TRUE(policy.AttemptDue(now));
        base = std::min<std::int64_t>(base * 2, 4000);
    }
    policy.Connected();
    // A back-off that had not started over would wait at least 2000 here.
    EXPECT_LE(policy.Failed(now).count(), 1000);
}

}  // namespace
}  // namespace tesl::fleet
