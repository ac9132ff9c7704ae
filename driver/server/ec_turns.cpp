/*
 * Arbitrates an exclusive resource between accounts whose requests wait on several seats. Control
 * enters mostly through Turn, which stores what the seat has waiting, settles the turn it just
 * ended, then picks the next account, lets the seat join the current holder, or tells it when to
 * ask again. Measured use feeds back into that choice: each charge decays the account's total and
 * may push back the time from which it is eligible. A lane's use is charged in one sum when the
 * lane closes. The private helpers lock nothing themselves and rely on their caller holding
 * mutex_.
 */
#include "server/ec_turns.h"

#include <algorithm>
#include <cmath>

namespace orvane {

// The index returned is the seat's identity in later calls; seats are not removed, so it stays
// valid.
std::size_t EcTurns::AddSeat(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    seats_.push_back(Seat{std::move(wake), {}, std::nullopt});
    return seats_.size() - 1;
}

void EcTurns::NoteAccount(uid_t uid, bool service) {
    std::lock_guard lock(mutex_);
    AccountOf(uid).service = service;
}

// An unknown uid gets a default entry: ordinary class, never served, eligible at once.
EcTurns::Account& EcTurns::AccountOf(uid_t uid) {
    return accounts_[uid];
}

// recent_ keeps two different accounts, so if the latest is uid itself, the one before it is the
// candidate. Failing that, another account waiting on any seat is enough.
bool EcTurns::OthersActive(uid_t uid, Clock::time_point now) const {
    const Recent& other = recent_[0].uid == uid ? recent_[1] : recent_[0];
    if (other.known && now - other.end < kSharedWindow)
        return true;
    for (const Seat& seat : seats_) {
        for (const uid_t waiting : seat.waiting) {
            if (waiting != uid)
                return true;
        }
    }
    return false;
}

void EcTurns::CountUse(uid_t uid, double addedNs, Clock::duration last, Clock::time_point end) {
    Account& account = AccountOf(uid);
    // Clamped at zero because end may lie before the last charge; a negative age would make the
    // old use grow. With the 700 ms half-life, 80 ms charged 700 ms ago counts as 40 ms now.
    const double age = std::max(0.0, std::chrono::duration<double>(end - account.useAt).count());
    const double halfLife = std::chrono::duration<double>(kUseHalfLife).count();
    account.useNs = account.useNs * std::exp2(-age / halfLife) + addedNs;
    account.useAt = std::max(account.useAt, end);
    account.lastUsed = last;
    const bool heavy =
        account.useNs > static_cast<double>(std::chrono::nanoseconds(kHeavyUse).count());
    // For a heavy account on a shared EC, a 2 ms transaction sets eligibility 18 ms after its end,
    // so it gets at most 2 ms in every 20.
    account.eligibleAt = heavy && OthersActive(uid, end) ? end + kPaceFactor * last : end;
    if (recent_[0].uid != uid || !recent_[0].known) {
        // Shifted only when the account changes; repeated use by one account would otherwise push
        // the other one out and hide the sharing.
        recent_[1] = recent_[0];
        recent_[0].uid = uid;
        recent_[0].known = true;
    }
    recent_[0].end = std::max(recent_[0].end, end);
}

void EcTurns::Finish(const Finished& finished, Clock::time_point now) {
    if (finished.ran) {
        CountUse(finished.uid,
                 static_cast<double>(
                     std::chrono::duration_cast<std::chrono::nanoseconds>(finished.used).count()),
                 finished.used, now);
    }
}

void EcTurns::OpenLane(uid_t uid, Clock::time_point now) {
    if (lane_.load(std::memory_order_relaxed) != 0 || AccountOf(uid).lastUsed >= kLaneLongest)
        return;
    laneUid_ = uid;
    laneOpenedAt_ = now;
    // Zeroed before the lane is published, so that use counted in the new lane is not wiped.
    laneUseNs_.store(0, std::memory_order_relaxed);
    lane_.store(kLaneOpen | uid, std::memory_order_release);
}

void EcTurns::CloseLane() {
    if (lane_.load(std::memory_order_relaxed) == 0)
        return;
    lane_.store(0, std::memory_order_release);
    const auto usedNs = static_cast<double>(laneUseNs_.exchange(0, std::memory_order_relaxed));
    if (usedNs <= 0)
        return;  // nothing ran in it
    const Clock::time_point end{Clock::duration(laneEnd_.load(std::memory_order_relaxed))};
    const Clock::duration last{laneLast_.load(std::memory_order_relaxed)};
    // The same EC time spread evenly over the lane's time open, decayed to its end as a run of
    // turns would have been.
    const double halfLife = std::chrono::duration<double>(kUseHalfLife).count();
    const double open = std::chrono::duration<double>(end - laneOpenedAt_).count();
    double added = usedNs;
    if (open > 0) {
        // For example, 350 ms used over a lane open for 700 ms gives 0.5 * 700 / 0.693 * 0.5,
        // about 253 ms. The cap below keeps rounding on very short lanes from charging more than
        // was used.
        added = usedNs / open * halfLife / std::log(2.0) * (1 - std::exp2(-open / halfLife));
        added = std::min(added, usedNs);
    }
    CountUse(laneUid_, added, last, end);
    Account& account = AccountOf(laneUid_);
    // The whole lane counts as one turn just taken, so an account waiting beside it with an older
    // turn goes first.
    account.lastTurn = ++turns_;
    lastWasService_ = account.service;
}

void EcTurns::CloseLaneAfterSlowUse() {
    std::lock_guard lock(mutex_);
    CloseLane();
}

// Works in two passes: the first finds which classes have an eligible account, the second picks
// within the chosen class. Held-back accounts count in neither, so a class with nobody eligible
// does not block the other.
std::optional<std::pair<std::size_t, uid_t>> EcTurns::Pick(std::size_t asking,
                                                           Clock::time_point now) {
    bool haveService = false;
    bool haveOrdinary = false;
    for (const Seat& seat : seats_) {
        for (const uid_t uid : seat.waiting) {
            const Account& account = AccountOf(uid);
            if (account.eligibleAt > now)
                continue;
            (account.service ? haveService : haveOrdinary) = true;
        }
    }
    if (!haveService && !haveOrdinary)
        return std::nullopt;
    // With both classes eligible, the one not served last wins. The chosen class has an eligible
    // account, so the search below finds one.
    const bool wantService = haveService && (!haveOrdinary || !lastWasService_);

    // The account of the wanted class served least recently; the search starts at the seat
    // after the last one given a turn, so seats with the same account take turns too.
    const std::size_t count = seats_.size();
    std::optional<std::pair<std::size_t, uid_t>> best;
    std::uint64_t bestTurn = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t s = (nextSeat_ + i) % count;
        for (const uid_t uid : seats_[s].waiting) {
            const Account& account = AccountOf(uid);
            if (account.eligibleAt > now || account.service != wantService)
                continue;
            // The strict comparison keeps the first seat found on a tie, which is what makes the
            // rotating start matter.
            if (!best || account.lastTurn < bestTurn) {
                best = std::pair{s, uid};
                bestTurn = account.lastTurn;
            }
        }
    }
    const auto& mine = seats_[asking].waiting;
    if (std::find(mine.begin(), mine.end(), best->second) != mine.end())
        best->first = asking;  // no hand-over between threads when the asking seat has it
    Account& chosen = AccountOf(best->second);
    chosen.lastTurn = ++turns_;
    lastWasService_ = chosen.service;
    nextSeat_ = (best->first + 1) % count;
    return best;
}

// An account that is alone (no other account used the EC lately or waits for it) needs no
// turns: each of its seats goes on at once, and the dispatch lock alone orders them, so one
// account's many connections are served from several threads as fast as before.
bool EcTurns::MayJoin(std::size_t seat, uid_t uid, Clock::time_point now) {
    // Joining needs a request of this account on this very seat, and the account must not be held
    // back.
    const auto& mine = seats_[seat].waiting;
    if (std::find(mine.begin(), mine.end(), uid) == mine.end() || AccountOf(uid).eligibleAt > now ||
        OthersActive(uid, now)) {
        return false;
    }
    AccountOf(uid).lastTurn = ++turns_;
    return true;
}

// The waiting list replaces the seat's previous one, so it must be complete at each call; an empty
// list withdraws the seat. A seat given a turn must call again with finished set, or holders_
// stays raised and no other account is picked.
std::optional<uid_t> EcTurns::Turn(std::size_t seat, const std::vector<uid_t>& waiting,
                                   const Finished* finished,
                                   std::optional<Clock::time_point>& retryAt) {
    std::function<void()> wake;
    std::optional<uid_t> result;
    {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = now_();
        Seat& me = seats_[seat];
        me.waiting.assign(waiting.begin(), waiting.end());
        // Done before any pick, so that the lane's use and turn already weigh in the choice.
        if (lane_.load(std::memory_order_relaxed) != 0 &&
            std::any_of(waiting.begin(), waiting.end(),
                        [this](uid_t uid) { return uid != laneUid_; })) {
            CloseLane();
        }
        if (finished != nullptr) {
            Finish(*finished, now);
            --holders_;
        }
        // The turn was counted in holders_ when it was granted, so collecting it does not count it
        // again.
        if (me.granted) {
            const uid_t granted = *me.granted;
            me.granted.reset();
            if (std::find(waiting.begin(), waiting.end(), granted) != waiting.end())
                return granted;  // the EC stays held for it
            --holders_;          // its request went while the turn was on its way
        }
        retryAt.reset();
        // A new account is chosen only once every holder has finished; until then seats can only
        // join the current one.
        if (holders_ == 0) {
            if (const auto pick = Pick(seat, now)) {
                ++holders_;
                holder_ = pick->second;
                if (pick->first == seat) {
                    result = pick->second;
                } else {
                    // Counted as held from this moment, so no other seat can take the EC before
                    // the woken one collects its grant.
                    seats_[pick->first].granted = pick->second;
                    wake = seats_[pick->first].wake;
                }
            }
        }
        if (!result && holders_ > 0 && MayJoin(seat, holder_, now)) {
            ++holders_;
            result = holder_;
        }
        if (result && !OthersActive(*result, now))
            OpenLane(*result, now);
        if (!result) {
            // The earliest eligibility among this seat's held-back accounts; with none held back,
            // retryAt stays empty and the seat depends on its wake.
            for (const uid_t uid : waiting) {
                const Account& account = AccountOf(uid);
                if (account.eligibleAt > now && (!retryAt || account.eligibleAt < *retryAt))
                    retryAt = account.eligibleAt;
            }
        }
    }
    // Called after the lock is released, so the woken seat can enter Turn without waiting for this
    // thread.
    if (wake)
        wake();
    return result;
}

}  // namespace orvane
