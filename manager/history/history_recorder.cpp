/*
 * Turns battery readings and power events into history rows and writes them to a store on a
 * separate thread. The calling thread compares each pack's reading with the previous one, decides
 * whether a row is due and why, and puts it in a bounded queue. The writer takes the whole queue
 * at once, resolves each line's id and appends the rows; work that failed goes back for a later
 * try. The mutex guards the queue, its counters and the pending log lines, while pack state stays
 * with the calling thread and line ids with the writer. Stopping queues last rows before joining
 * the writer.
 */
#include "manager/history/history_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "platform/event_log.h"

namespace tesl::history {
namespace {

// A pack back in its slot with the same name continues its line when it looks like the same
// pack: its cycle count has not gone back nor moved on by more than this, and its full-charge
// capacity moved by at most this.
constexpr std::int32_t kSamePackCycleStep = 5;
constexpr double kSamePackCapacityStep = 156;  // 2 % of the nominal 7800 mAh
// A tick's share of the hot time never counts more than this (a stalled loop is no heat).
constexpr std::int64_t kMaxTickSeconds = 5;

// A pack can be present yet fail this test, for instance with a capacity of 0. TickPack then
// writes nothing but keeps the line open, so a brief bad reading does not split it.
bool Readable(const PackReading& reading) {
    return reading.present && reading.fullChargeCapacity > 0 && reading.cycleCount >= 0;
}

}  // namespace

// Only the exact value "off" disables recording; an unset variable or any other text leaves it on.
RecorderOptions RecorderOptionsFromEnvironment(bool* enabled) {
    RecorderOptions options;
    options.path = DefaultHistoryPath();
    const char* off = std::getenv("TESL_HISTORY");
    *enabled = off == nullptr || std::string(off) != "off";
    if (const char* period = std::getenv("TESL_HISTORY_PERIOD"); period != nullptr) {
        char* end = nullptr;
        const long seconds = std::strtol(period, &end, 10);
        // The whole text must be a number: "" fails the first test and "60s" the second. Outside 1
        // to 3600, which also covers an overflowing number, the default period stays.
        if (end != period && *end == '\0' && seconds >= 1 && seconds <= 3600)
            options.periodSeconds = seconds;
    }
    return options;
}

HistoryRecorder::HistoryRecorder(const BatteryMonitor& monitor, Clock& clock,
                                 RecorderOptions options, LogLine log)
    : monitor_(monitor), clock_(clock), options_(std::move(options)), log_(std::move(log)) {
    // Started in the body, once the initializer list is done, because the writer reads options_ at
    // once.
    writer_ = std::thread([this] { WriterMain(); });
}

HistoryRecorder::~HistoryRecorder() {
    Stop();
}

// Log lines from the writer are passed on first, even on ticks whose outcome records nothing.
void HistoryRecorder::OnTick(TickOutcome outcome) {
    TellLog();
    if (stopped_ || (outcome != TickOutcome::Worked && outcome != TickOutcome::AwaitingCountdown))
        return;
    const BatterySnapshot& snapshot = monitor_.Snapshot();
    const std::int64_t now = clock_.NowSeconds();
    RowCause unitCause = RowCause::Periodic;
    bool unitChanged = false;
    // On the first tick there is no earlier state to compare with, so started_ keeps the initial
    // values from counting as a change.
    if (started_ && snapshot.externalPower != externalPower_) {
        unitCause = RowCause::ExternalPower;
        unitChanged = true;
    }
    // Checked second, so when both change in one tick the rows carry LowPower.
    if (started_ && snapshot.lowPower != lowPower_) {
        unitCause = RowCause::LowPower;
        unitChanged = true;
    }
    // Stored before the packs are handled, since RowOf takes the external power share from this
    // field.
    externalPower_ = snapshot.externalPower;
    lowPower_ = snapshot.lowPower;
    for (PackId pack : kAllPacks)
        TickPack(pack, now, unitChanged ? unitCause : RowCause::Periodic);
    started_ = true;
    if (now >= nextCompactAt_) {
        Pending compact;
        compact.kind = Pending::Kind::Compact;
        compact.row.time = now;
        Enqueue(std::move(compact));
        nextCompactAt_ = now + options_.compactEverySeconds;
    }
}

// Handles one pack for one tick: notes a removal, adds up hot time, starts a line for a new pack,
// then queues a row if there is a cause or the period has passed. The order matters, as hot time
// and the comparisons need line.last from the previous tick.
void HistoryRecorder::TickPack(PackId pack, std::int64_t now, RowCause unitCause) {
    LineState& line = packs_[static_cast<std::size_t>(pack)];
    const PackReading& reading = monitor_.Snapshot().pack(pack);
    if (!Readable(reading)) {
        if (line.present && !reading.present) {
            // The row of its going holds its last readings.
            Pending removed;
            removed.lineKey = line.lineKey;
            removed.row = RowOf(pack, RowCause::Removed, now);
            removed.row.state = PackState::NotPresent;
            Enqueue(std::move(removed));
            line.present = false;
        }
        return;
    }
    // The time since the last tick is judged by the earlier reading's temperature. A gap of 2 s
    // adds 2, a gap of 60 s adds 5, and a clock set back adds 0.
    if (line.present && line.last.temperature > kHotCelsius)
        line.hotSeconds += static_cast<std::int32_t>(
            std::clamp<std::int64_t>(now - line.lastTickAt, 0, kMaxTickSeconds));
    // Another name, or a cycle count that went back: another pack, seen without a gap.
    const bool otherPack = line.present && (reading.packName != line.last.packName ||
                                            reading.cycleCount < line.last.cycleCount);
    RowCause cause = unitCause;
    if (!line.present || otherPack) {
        // Everything is reset, so no hot time or row time of the former pack reaches the new line.
        line = LineState{};
        line.present = true;
        line.lineKey = nextKey_++;
        line.last = reading;
        Pending start;
        // The row in a StartLine item is not stored itself; the writer uses it to match the pack
        // with an earlier line. The Inserted row queued at the end of this method is the stored
        // one.
        start.kind = Pending::Kind::StartLine;
        start.lineKey = line.lineKey;
        start.slot = pack;
        start.name = reading.packName;
        start.row = RowOf(pack, RowCause::Inserted, now);
        Enqueue(start);
        cause = RowCause::Inserted;
    } else if (reading.state != line.last.state && cause == RowCause::Periodic) {
        cause = RowCause::StateChanged;
    }
    line.last = reading;
    line.lastTickAt = now;
    // RowOf sets lastRowAt for rows of every cause, so an event row also restarts the period: with
    // 60 s, an event at 50 puts the next periodic row at 110.
    if (cause == RowCause::Periodic && now - line.lastRowAt < options_.periodSeconds)
        return;
    Pending row;
    row.lineKey = line.lineKey;
    row.row = RowOf(pack, cause, now);
    Enqueue(std::move(row));
}

// Builds a row from line.last, not from a fresh reading, and has side effects: it hands over the
// collected hot seconds, sets them to 0 and restarts the period. Call it only for a row that will
// be queued, or that hot time is lost.
HistoryRow HistoryRecorder::RowOf(PackId pack, RowCause cause, std::int64_t now) {
    LineState& line = packs_[static_cast<std::size_t>(pack)];
    const PackReading& r = line.last;
    HistoryRow row;
    row.resolution = Resolution::Minute;
    row.time = now;
    const auto stat = [](std::int32_t value) {
        const auto v = static_cast<double>(value);
        return Stat{v, v, v};
    };
    row.fullChargeCapacity = stat(r.fullChargeCapacity);
    row.cycleCount = stat(r.cycleCount);
    row.temperature = stat(r.temperature);
    row.percent = stat(r.percent);
    row.state = r.state;
    row.externalPowerShare = externalPower_ ? 1.0 : 0.0;
    row.secondsAbove45C = line.hotSeconds;
    row.cause = cause;
    line.hotSeconds = 0;
    line.lastRowAt = now;
    return row;
}

// Queues a row for each present pack from its last tick's readings, without waiting for the
// period. Does nothing once stopped_ is set.
void HistoryRecorder::RecordPresent(RowCause cause, std::int64_t now) {
    if (stopped_)
        return;
    for (PackId pack : kAllPacks) {
        LineState& line = packs_[static_cast<std::size_t>(pack)];
        if (!line.present)
            continue;
        Pending row;
        row.lineKey = line.lineKey;
        row.row = RowOf(pack, cause, now);
        Enqueue(std::move(row));
    }
}

void HistoryRecorder::OnCountdownOpened() {
    RecordPresent(RowCause::Countdown, clock_.NowSeconds());
}

void HistoryRecorder::OnCountdownClosed(CountdownEnd how) {
    static_cast<void>(how);
    RecordPresent(RowCause::Countdown, clock_.NowSeconds());
}

void HistoryRecorder::Raise(PowerEvent event, std::string_view detail) {
    static_cast<void>(detail);
    if (event == PowerEvent::PowerOffRequested) {
        // The writer takes it at once; the program's stop waits for the writer.
        RecordPresent(RowCause::PowerOff, clock_.NowSeconds());
    }
}

// Makes room by dropping the oldest item that is not a line start. If only line starts are left,
// the queue grows past its limit.
void HistoryRecorder::Enqueue(Pending item) {
    std::lock_guard lock(mutex_);
    // Line starts are never dropped: the rows after them need them.
    while (queue_.size() >= options_.queueLimit) {
        auto oldest = std::find_if(queue_.begin(), queue_.end(), [](const Pending& p) {
            return p.kind != Pending::Kind::StartLine;
        });
        if (oldest == queue_.end())
            break;
        queue_.erase(oldest);
        ++dropped_;
        // A dropped item counts as done, otherwise a Flush waiting for it would not reach its
        // target.
        ++done_;
        if (!droppedSaid_) {
            droppedSaid_ = true;
            logLines_.push_back("History: the writer falls behind; the oldest rows are dropped");
        }
    }
    queue_.push_back(std::move(item));
    ++enqueued_;
    wake_.notify_one();
}

void HistoryRecorder::TellLog() {
    std::vector<std::string> lines;
    {
        // The lines are swapped out under the lock and logged after it is released, so a slow log
        // callback does not hold up the writer.
        std::lock_guard lock(mutex_);
        lines.swap(logLines_);
    }
    if (log_) {
        for (const std::string& line : lines)
            log_(line);
    }
}

// Waits for what was queued before the call; later items do not prolong it. With 10 enqueued and 7
// done it waits for 3 more. It also returns on a new failure, while the writer is failing or after
// it has ended, so returning does not prove that the rows are stored.
void HistoryRecorder::Flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = enqueued_;
    const std::uint64_t failures = failures_;
    flushed_.wait(lock, [&] {
        return done_ >= target || failures_ != failures || writerFailing_ || writerEnded_;
    });
}

std::uint64_t HistoryRecorder::DroppedRows() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void HistoryRecorder::Stop() {
    if (stopped_)
        return;
    // Must come before stopped_ is set, because RecordPresent returns early after that. The join
    // below happens without the lock, which the writer needs to finish.
    RecordPresent(RowCause::Stopped, clock_.NowSeconds());
    stopped_ = true;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    if (writer_.joinable())
        writer_.join();
    TellLog();
}

// Runs on the writer thread and takes the lock itself, so the caller must not hold it. The line
// waits in logLines_ until the calling thread runs TellLog.
void HistoryRecorder::Say(const std::string& line) {
    platform::WriteSystemLog(platform::EventSeverity::Warning, line);
    std::lock_guard lock(mutex_);
    logLines_.push_back(line);
}

// Gives the store's id for a line, continuing an earlier line or adding one; 0 means failure. Only
// the slot's newest line is considered: a pack that returns after another was recorded there gets
// a new line.
std::int64_t HistoryRecorder::LineIdFor(HistoryStore& store, LineStart& start) {
    if (start.lineId != 0)
        return start.lineId;
    // The latest line of this slot and name continues when the pack looks like the same one.
    const std::vector<PackLine> lines = store.Lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->slot != start.slot)
            continue;
        if (it->ecName != start.name)
            break;
        // This run's rows of the line may not be in the store yet.
        const auto known = lastRows_.find(it->id);
        const auto latest = known != lastRows_.end() ? std::optional<HistoryRow>(known->second)
                                                     : store.LatestRow(it->id);
        if (!latest)
            break;
        // If the last row had 120 cycles and 7000 mAh, a pack with 125 cycles and 6850 mAh
        // continues the line. One with 119 or 126 cycles, or with 6840 mAh, starts a new one.
        const double cycles = start.first.cycleCount.mean;
        const double lastCycles = latest->cycleCount.max;
        const bool same = cycles >= lastCycles && cycles <= lastCycles + kSamePackCycleStep &&
                          std::abs(start.first.fullChargeCapacity.mean -
                                   latest->fullChargeCapacity.mean) <= kSamePackCapacityStep;
        if (same)
            start.lineId = it->id;
        break;
    }
    if (start.lineId == 0)
        start.lineId = store.AddLine(start.slot, start.name, start.first.time);
    return start.lineId;
}

// Writes rows first, then compactions, and removes from the batch what is finished. On false, the
// batch holds exactly what must be tried again, so rows already appended are not written twice.
bool HistoryRecorder::WriteBatch(HistoryStore& store, std::vector<Pending>& batch) {
    std::vector<HistoryRow> rows;
    for (Pending& item : batch) {
        if (item.kind == Pending::Kind::StartLine) {
            // After a failed write the same start arrives again; try_emplace then keeps the
            // existing entry. Entries stay for the whole run, since later rows look up their line
            // by key.
            lineStarts_.try_emplace(item.lineKey, LineStart{item.slot, item.name, item.row, 0});
        } else if (item.kind == Pending::Kind::Row) {
            auto start = lineStarts_.find(item.lineKey);
            if (start == lineStarts_.end())
                continue;
            const std::int64_t id = LineIdFor(store, start->second);
            if (id == 0)
                return false;
            item.row.lineId = id;
            // Seen at once by a line start later in this batch.
            lastRows_[id] = item.row;
            rows.push_back(item.row);
        }
    }
    if (!store.AppendMinuteRows(rows))
        return false;
    // Written: only the compactions are left to do (and to try again).
    std::erase_if(batch, [](const Pending& p) { return p.kind != Pending::Kind::Compact; });
    while (!batch.empty()) {
        if (!store.Compact(batch.front().row.time))
            return false;
        batch.erase(batch.begin());
    }
    return true;
}

void HistoryRecorder::WriterMain() {
    using SteadyClock = std::chrono::steady_clock;
    std::unique_ptr<HistoryStore> store;
    SteadyClock::time_point retryAt{};
    bool failing = false;
    std::string path = options_.path;
    for (;;) {
        std::vector<Pending> batch;
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            // Stopping overrides the retry delay, so the last attempt is made at once.
            const auto ready = [&] {
                return stopping_ || (!queue_.empty() && SteadyClock::now() >= retryAt);
            };
            if (retryAt > SteadyClock::now())
                wake_.wait_until(lock, retryAt, ready);
            else
                wake_.wait(lock, ready);
            stopping = stopping_;
            // The writer ends here only when the queue is empty; items queued before the stop
            // still get their attempt.
            if (queue_.empty() && stopping)
                break;
            if (queue_.empty() || (!stopping && SteadyClock::now() < retryAt))
                continue;
            batch.assign(std::make_move_iterator(queue_.begin()),
                         std::make_move_iterator(queue_.end()));
            queue_.clear();
        }
        std::string problem;
        if (!store) {
            // The store is opened when the first batch arrives, and again after each failure, on
            // this thread and without the lock.
            HistoryStore::Opened opened = HistoryStore::Open(path, OpenMode::ReadWrite);
            if (!opened.movedAsideTo.empty())
                Say("History: " + path + " was damaged; moved aside to " + opened.movedAsideTo +
                    "; a new history begins");
            store = std::move(opened.store);
            if (!store)
                problem = "cannot open " + opened.problem;
            // Another file, perhaps: every line is looked up again.
            for (auto& [key, start] : lineStarts_)
                start.lineId = 0;
            lastRows_.clear();
        }
        const std::size_t count = batch.size();
        bool written = false;
        if (store) {
            written = WriteBatch(*store, batch);
            if (!written) {
                problem = "cannot write " + path + ": " + store->LastError();
                // Reopened on the next try: a damaged or replaced file is found then.
                store.reset();
            }
        }
        std::string said;
        // Only a change between working and failing is reported, so repeated failed tries do not
        // fill the log.
        if (written && failing)
            said = "History: writing to " + path + " again";
        else if (!written && !failing)
            said = "History: " + problem + "; monitoring goes on without recording";
        if (!said.empty())
            Say(said);
        {
            std::lock_guard lock(mutex_);
            writerFailing_ = !written;
            // WriteBatch leaves unfinished items in the batch: of 10 items with 2 compactions
            // left, 8 count as done.
            done_ += count - batch.size();
            if (!written) {
                ++failures_;
                // Back in front, in order; the queue's limit holds.
                for (auto it = batch.rbegin(); it != batch.rend(); ++it)
                    queue_.push_front(std::move(*it));
                while (queue_.size() > options_.queueLimit) {
                    auto oldest = std::find_if(queue_.begin(), queue_.end(), [](const Pending& p) {
                        return p.kind != Pending::Kind::StartLine;
                    });
                    if (oldest == queue_.end())
                        break;
                    queue_.erase(oldest);
                    ++dropped_;
                    ++done_;
                }
            }
            flushed_.notify_all();
        }
        if (written) {
            failing = false;
            // A zero time point lies in the past, so the next batch is taken without delay.
            retryAt = {};
            continue;
        }
        failing = true;
        if (stopping) {
            // No more tries at the end: what could not be written is lost.
            std::lock_guard lock(mutex_);
            // Counted as done so that the totals still match, though these items are not added to
            // dropped_.
            done_ += queue_.size();
            queue_.clear();
            flushed_.notify_all();
            break;
        }
        retryAt = SteadyClock::now() + std::chrono::seconds(options_.retrySeconds);
    }
    if (store)
        store->Checkpoint();
    std::lock_guard lock(mutex_);
    // Releases a Flush still waiting, as no more work will be done after this.
    writerEnded_ = true;
    flushed_.notify_all();
}

}  // namespace tesl::history
