// Who gets the EC next. Every serving thread (a seat) tells this book which accounts have a
// request waiting on it; the book gives the EC to one (seat, account) at a time:
//
// - Turns: among the accounts waiting, the one served least recently goes first, so every
//   waiting account has one transaction before any has a second, however many connections or
//   serving threads its requests come from.
// - Service accounts never starved: root, the daemon's own account and the system accounts of
//   the group `orvane` (Tesl's headless runner) form one class, every other account the
//   other; while both classes wait they alternate, so a service account waits behind at most
//   one transaction of an ordinary account, whatever number of ordinary accounts flood.
// - EC time bound: an account whose EC time over the last second (decaying, kUseHalfLife)
//   exceeds kHeavyUse while another account has used the EC within the last kSharedWindow
//   waits kPaceFactor * d after each transaction of d before its next, so no account takes
//   more than 1 / (1 + kPaceFactor) of the EC's time while it is shared; one that is alone,
//   or uses the EC lightly (Tesl's tick of 73 reads), has the EC whenever it asks. The EC may
//   idle while the only accounts waiting are held back: that keeps it free for the next
//   request of a light one, which then waits for no transaction of the heavy one at all.
//
// An account alone at the EC (no other used it lately or waits) needs no turns: all of its
// seats go on at once, ordered by the dispatch lock alone. The first request of an account
// that comes beside it waits only for the requests already under way, at most one per seat;
// from then on the two take turns.
//
// The lane: while an account is alone, the book opens a lane for it, and a seat that has nothing
// else waiting and has told the book so (its last Turn named no account) runs that account's
// requests without asking: under the dispatch lock (held by it or by another seat that runs
// the request for it) LaneOpenFor is checked, the transaction runs, and its EC time is told
// with CountLaneUse before the lock is let go. An account alone thus costs no call to the book
// per transaction. The lane is for short transactions (kLaneLongest). The first Turn that
// names another account waiting closes the lane and counts the lane's EC time to its account
// (spread evenly over the time the lane was open), as if it had come through the turns; the
// lane's transaction under way then, if any, is the one the next account waits for, since
// every transaction holds the dispatch lock.
//
// A seat never blocks here: Turn answers at once with the account it may serve now, or with
// nothing (and the time a held-back account of the seat becomes eligible), and the book calls
// the seat's wake when it gives the seat a turn later.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace orvane {

class EcTurns {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPaceFactor = 9;
    static constexpr Clock::duration kSharedWindow = std::chrono::seconds(2);
    static constexpr Clock::duration kHeavyUse = std::chrono::milliseconds(100);
    static constexpr Clock::duration kUseHalfLife = std::chrono::milliseconds(700);
    // The lane is for short transactions: one this long closes it, and an account whose last
    // transaction was this long gets none (its requests take their turns, and a thread that
    // runs one is soon back to read new messages).
    static constexpr Clock::duration kLaneLongest = std::chrono::milliseconds(1);

    // What a seat reports of the turn it was given.
    struct Finished {
        uid_t uid = 0;
        Clock::duration used{};  // EC time of the request
        bool ran = false;        // false: the request had gone (its client left)
    };

    // `now` is the clock (a fake one in tests).
    explicit EcTurns(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

    // A new serving thread; `wake` is called (from another seat's thread, without the book's
    // lock) when the seat is given a turn it did not ask for just then.
    std::size_t AddSeat(std::function<void()> wake);
    // The class of an account, noted before its first request.
    void NoteAccount(uid_t uid, bool service);

    // The seat's accounts with a request waiting now, after finishing its turn (`finished`)
    // if it had one. Returns the account whose request the seat runs now, holding the EC until
    // its next call. Otherwise nothing: the seat waits for its wake, or at the latest until
    // `retryAt` (when set), when one of its held-back accounts becomes eligible.
    std::optional<uid_t> Turn(std::size_t seat, const std::vector<uid_t>& waiting,
                              const Finished* finished, std::optional<Clock::time_point>& retryAt);

    // Whether the lane is open for `uid`; from any thread, without the book's lock.
    bool LaneOpenFor(uid_t uid) const {
        return lane_.load(std::memory_order_acquire) == (kLaneOpen | uid);
    }
    // A lane transaction took kLaneLongest or more: the lane closes as for another account.
    void CloseLaneAfterSlowUse();
    // Transactions run in the lane, `used` in all, the last of them `last` long and ending at
    // `end`; reported under the dispatch lock that ran them.
    void CountLaneUse(Clock::duration used, Clock::duration last, Clock::time_point end) {
        laneUseNs_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(used).count(),
                             std::memory_order_relaxed);
        laneLast_.store(last.count(), std::memory_order_relaxed);
        laneEnd_.store(end.time_since_epoch().count(), std::memory_order_relaxed);
    }

  private:
    struct Account {
        bool service = false;
        std::uint64_t lastTurn = 0;  // 0: never served
        Clock::time_point eligibleAt{};
        double useNs = 0;  // EC time, decaying with kUseHalfLife
        Clock::time_point useAt{};
        Clock::duration lastUsed{};  // its last transaction's EC time
    };
    // When an account last finished a transaction.
    struct Recent {
        uid_t uid = 0;
        bool known = false;
        Clock::time_point end{};
    };
    struct Seat {
        std::function<void()> wake;
        std::vector<uid_t> waiting;
        std::optional<uid_t> granted;  // given while the seat was not asking
    };

    static constexpr std::uint64_t kLaneOpen = std::uint64_t{1} << 32;

    Account& AccountOf(uid_t uid);
    void Finish(const Finished& finished, Clock::time_point now);
    // EC time `addedNs` of `uid`, its last transaction `last` ending at `end`.
    void CountUse(uid_t uid, double addedNs, Clock::duration last, Clock::time_point end);
    void OpenLane(uid_t uid, Clock::time_point now);
    void CloseLane();
    bool OthersActive(uid_t uid, Clock::time_point now) const;
    // Picks the next (seat, account) among every seat's eligible waiting accounts, preferring
    // `asking` among the seats that wait for the chosen account.
    std::optional<std::pair<std::size_t, uid_t>> Pick(std::size_t asking, Clock::time_point now);
    bool MayJoin(std::size_t seat, uid_t uid, Clock::time_point now);

    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::vector<Seat> seats_;
    std::unordered_map<uid_t, Account> accounts_;
    std::size_t holders_ = 0;  // seats running a request (or given a turn) now
    uid_t holder_ = 0;         // their account
    std::uint64_t turns_ = 0;
    bool lastWasService_ = false;
    // The two accounts that used the EC last, the latest first: the other one tells whether
    // the EC is shared.
    Recent recent_[2];
    std::size_t nextSeat_ = 0;  // where the search for a seat starts, in turn

    // The lane: kLaneOpen | uid while open, else 0. Opened and closed under mutex_; its use
    // written by one seat at a time, under the dispatch lock.
    // Every seat reads lane_ before each request and the lane's seat writes its use after
    // each: they sit on cache lines of their own.
    alignas(64) std::atomic<std::uint64_t> lane_{0};
    alignas(64) std::atomic<std::int64_t> laneUseNs_{0};
    std::atomic<Clock::rep> laneLast_{0};
    std::atomic<Clock::rep> laneEnd_{0};
    alignas(64) uid_t laneUid_ = 0;
    Clock::time_point laneOpenedAt_{};
};

}  // namespace orvane
