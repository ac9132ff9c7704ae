// The EC's turns on a clock of the test's: which (seat, account) gets the EC next, when a
// heavy account is held back, and that a seat given a turn while it was not asking is woken.
#include "server/ec_turns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

using Clock = EcTurns::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

class EcTurnsTest : public ::testing::Test {
  protected:
    EcTurnsTest() : turns_([this] { return now_; }) {
        for (int i = 0; i < 3; ++i)
            turns_.AddSeat([this, i] { woken_.push_back(i); });
    }

    std::optional<uid_t> Ask(std::size_t seat, std::vector<uid_t> waiting,
                             const EcTurns::Finished* finished = nullptr) {
        return turns_.Turn(seat, waiting, finished, retryAt_);
    }
    // The seat runs a request of `uid` that holds the EC for `used`, then asks again.
    std::optional<uid_t> Finish(std::size_t seat, uid_t uid, Clock::duration used,
                                std::vector<uid_t> waiting) {
        now_ += used;
        const EcTurns::Finished finished{uid, used, true};
        return Ask(seat, std::move(waiting), &finished);
    }

    Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);
    EcTurns turns_;
    std::optional<Clock::time_point> retryAt_;
    std::vector<int> woken_;
};

TEST_F(EcTurnsTest, WaitingAccountsTakeTurnsHoweverManySeatsOneOfThemHolds) {
    // Account 2000 has a request waiting on every seat, 3000 on seat 2 only; each seat always
    // has the same work waiting, and whoever holds the turn runs one request and asks again.
    const uid_t flood = 2000, quiet = 3000;
    const std::vector<std::vector<uid_t>> waiting = {{flood}, {flood}, {flood, quiet}};
    std::size_t holder = 0;
    std::optional<uid_t> turn = Ask(0, waiting[0]);
    for (std::size_t seat : {2, 1})
        EXPECT_EQ(Ask(seat, waiting[seat]), std::nullopt);
    std::vector<uid_t> order;
    for (int i = 0; i < 8; ++i) {
        if (!turn) {
            ASSERT_FALSE(woken_.empty());
            holder = static_cast<std::size_t>(woken_.back());
            woken_.clear();
            turn = Ask(holder, waiting[holder]);
        }
        ASSERT_TRUE(turn);
        order.push_back(*turn);
        turn = Finish(holder, *turn, microseconds(10), waiting[holder]);
    }
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        EXPECT_NE(order[i], order[i + 1]) << "turns " << i << " and " << i + 1;
}

TEST_F(EcTurnsTest, AServiceAccountAlternatesWithAnyNumberOfOrdinaryOnes) {
    turns_.NoteAccount(0, true);
    const std::vector<uid_t> waiting = {2001, 2002, 2003, 0};
    std::vector<uid_t> order;
    std::optional<uid_t> turn = Ask(0, waiting);
    for (int i = 0; i < 8 && turn; ++i) {
        order.push_back(*turn);
        turn = Finish(0, *turn, microseconds(10), waiting);
    }
    ASSERT_EQ(order.size(), 8u);
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        EXPECT_TRUE((order[i] == 0) != (order[i + 1] == 0)) << "turns " << i << " and " << i + 1;
}

struct PaceCase {
    const char* name;
    bool othersActive;  // another account used the EC a moment ago
    bool heavy;         // the account has used the EC for long
    bool heldBack;
};

const PaceCase kPaceCases[] = {
    {"heavy beside another account", true, true, true},
    {"heavy and alone", false, true, false},
    {"light beside another account", true, false, false},
};

TEST_F(EcTurnsTest, OnlyAHeavyAccountBesideAnotherIsHeldBack) {
    for (const PaceCase& c : kPaceCases) {
        EcTurns turns([this] { return now_; });
        turns.AddSeat([] {});
        std::optional<Clock::time_point> retry;
        const uid_t other = 5000, account = 6000;
        if (c.othersActive) {
            const EcTurns::Finished done{other, microseconds(5), true};
            ASSERT_EQ(turns.Turn(0, {other}, nullptr, retry), other) << c.name;
            ASSERT_EQ(turns.Turn(0, {}, &done, retry), std::nullopt) << c.name;
        }
        const auto used = c.heavy ? milliseconds(200) : microseconds(50);
        ASSERT_EQ(turns.Turn(0, {account}, nullptr, retry), account) << c.name;
        now_ += used;
        const EcTurns::Finished done{account, used, true};
        const auto next = turns.Turn(0, {account}, &done, retry);
        if (c.heldBack) {
            EXPECT_EQ(next, std::nullopt) << c.name;
            ASSERT_TRUE(retry) << c.name;
            EXPECT_EQ(*retry, now_ + EcTurns::kPaceFactor * used) << c.name;
            now_ = *retry;
            EXPECT_EQ(turns.Turn(0, {account}, nullptr, retry), account) << c.name;
        } else {
            EXPECT_EQ(next, account) << c.name;
        }
        now_ += milliseconds(10);
    }
}

TEST_F(EcTurnsTest, TheSeatsOfAnAccountAloneGoOnTogether) {
    ASSERT_EQ(Ask(0, {100}), 100u);
    EXPECT_EQ(Ask(1, {100}), 100u);
    EXPECT_EQ(Ask(2, {100}), 100u);
    // Once another account waits, the account's seats wait for their turns.
    EXPECT_EQ(Finish(2, 100, microseconds(5), {200}), std::nullopt);
    EXPECT_EQ(Finish(1, 100, microseconds(5), {100}), std::nullopt);
    EXPECT_EQ(Finish(0, 100, microseconds(5), {100}), std::nullopt);
    EXPECT_EQ(woken_, std::vector<int>{2});
}

// An account alone is given the lane; its transactions there report their EC time without
// asking. The first request of another account closes the lane and has the next turn, and the
// lane's use counts as if it had come through the turns: a heavy lane's account is held back.
TEST_F(EcTurnsTest, AnAccountAloneRunsInTheLaneUntilAnotherAsksAndItsUseCounts) {
    struct LaneCase {
        const char* name;
        Clock::duration each;  // EC time of each of the lane's fifty transactions
        bool heldBack;
    };
    for (const LaneCase& c : {LaneCase{"light lane", microseconds(20), false},
                              LaneCase{"heavy lane", milliseconds(4), true}}) {
        EcTurns turns([this] { return now_; });
        std::vector<int> woken;
        for (int i = 0; i < 2; ++i)
            turns.AddSeat([&woken, i] { woken.push_back(i); });
        std::optional<Clock::time_point> retry;
        const uid_t alone = 100, next = 200;
        ASSERT_EQ(turns.Turn(0, {alone}, nullptr, retry), alone) << c.name;
        EXPECT_TRUE(turns.LaneOpenFor(alone)) << c.name;
        EXPECT_FALSE(turns.LaneOpenFor(next)) << c.name;
        now_ += microseconds(5);
        const EcTurns::Finished first{alone, microseconds(5), true};
        ASSERT_EQ(turns.Turn(0, {}, &first, retry), std::nullopt) << c.name;
        for (int i = 0; i < 50; ++i) {
            now_ += c.each;
            turns.CountLaneUse(c.each, c.each, now_);
        }
        EXPECT_TRUE(turns.LaneOpenFor(alone)) << c.name;

        ASSERT_EQ(turns.Turn(1, {next}, nullptr, retry), next) << c.name;
        EXPECT_FALSE(turns.LaneOpenFor(alone)) << c.name;
        EXPECT_FALSE(turns.LaneOpenFor(next)) << c.name;  // the EC is shared now
        EXPECT_EQ(turns.Turn(0, {alone}, nullptr, retry), std::nullopt) << c.name;
        EXPECT_EQ(retry.has_value(), c.heldBack) << c.name;
        now_ += microseconds(5);
        const EcTurns::Finished done{next, microseconds(5), true};
        EXPECT_EQ(turns.Turn(1, {}, &done, retry), std::nullopt) << c.name;
        EXPECT_EQ(woken, c.heldBack ? std::vector<int>{} : std::vector<int>{0}) << c.name;
        now_ += milliseconds(10);
    }
}

// The lane is for short transactions: a slow one closes it, and it opens again only once the
// account's transactions are short.
TEST_F(EcTurnsTest, ASlowTransactionClosesTheLaneUntilTheAccountsAreShortAgain) {
    ASSERT_EQ(Ask(0, {100}), 100u);
    ASSERT_TRUE(turns_.LaneOpenFor(100));
    now_ += milliseconds(2);
    turns_.CountLaneUse(milliseconds(2), milliseconds(2), now_);
    turns_.CloseLaneAfterSlowUse();
    EXPECT_FALSE(turns_.LaneOpenFor(100));
    EXPECT_EQ(Finish(0, 100, milliseconds(2), {100}), 100u);
    EXPECT_FALSE(turns_.LaneOpenFor(100));
    EXPECT_EQ(Finish(0, 100, microseconds(5), {100}), 100u);
    EXPECT_TRUE(turns_.LaneOpenFor(100));
}

TEST_F(EcTurnsTest, AHeldBackAccountLeavesTheEcToALightOneAtOnce) {
    const uid_t heavy = 2000, light = 3000;
    ASSERT_EQ(Ask(0, {light}), light);
    EXPECT_EQ(Finish(0, light, microseconds(5), {}), std::nullopt);
    ASSERT_EQ(Ask(1, {heavy}), heavy);
    EXPECT_EQ(Finish(1, heavy, milliseconds(200), {heavy}), std::nullopt);
    EXPECT_TRUE(retryAt_);
    EXPECT_EQ(Ask(0, {light}), light);
}

TEST_F(EcTurnsTest, ASeatGivenATurnWhileNotAskingIsWokenAndKeepsIt) {
    ASSERT_EQ(Ask(0, {100}), 100u);
    EXPECT_EQ(Ask(2, {200}), std::nullopt);
    EXPECT_EQ(Finish(0, 100, microseconds(5), {}), std::nullopt);
    ASSERT_EQ(woken_, std::vector<int>{2});
    EXPECT_EQ(Ask(2, {200}), 200u);
    // Its request went meanwhile: the turn passes on.
    EXPECT_EQ(Ask(1, {300}), std::nullopt);
    EXPECT_EQ(Finish(2, 200, microseconds(5), {}), std::nullopt);
    ASSERT_EQ(woken_, (std::vector<int>{2, 1}));
    EXPECT_EQ(Ask(1, {}), std::nullopt);
    EXPECT_EQ(Ask(0, {400}), 400u);
}

}  // namespace
}  // namespace orvane
