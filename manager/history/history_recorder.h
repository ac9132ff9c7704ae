// The battery history's recorder: it observes the battery monitor and the host's power events
// and writes every pack's readings into the store, once a minute and at every change (a pack
// inserted or removed, its state, the external power, a low-power episode, the countdown, the
// power-off). It reads nothing of the EC: the monitor's snapshot is all it uses.
//
// Threads: construct, observe and Stop() on the monitor's loop thread; every call there only
// copies rows into a bounded queue (a full queue drops the oldest rows and says so once), so a
// tick never waits for the disk. The writer thread owns the store: it opens it (moving a
// damaged file aside), writes the queue in transactions and compacts once an hour. A failing
// disk (full, read-only, locked, damaged) is said once in the log and retried every minute;
// monitoring goes on regardless.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manager/core/battery_monitor.h"
#include "manager/core/clock.h"
#include "manager/core/power_events.h"
#include "manager/history/history_store.h"
#include "manager/history/history_types.h"

namespace tesl::history {

struct RecorderOptions {
    std::string path;                 // the database file
    std::int64_t periodSeconds = 60;  // the periodic row of every present pack
    std::size_t queueLimit = 4096;    // rows waiting for the writer
    std::int64_t compactEverySeconds = 3600;
    std::int64_t retrySeconds = 60;  // after a failed open or write
};

// TESL_HISTORY=off switches recording off; TESL_HISTORY_PERIOD (seconds, 1..3600) changes the
// period of the periodic rows (the demo and the tests use a short one).
RecorderOptions RecorderOptionsFromEnvironment(bool* enabled);

class HistoryRecorder final : public MonitorObserver, public PowerEventSink {
  public:
    using LogLine = std::function<void(const std::string&)>;
    HistoryRecorder(const BatteryMonitor& monitor, Clock& clock, RecorderOptions options,
                    LogLine log);
    // Stops the writer after it wrote what is queued.
    ~HistoryRecorder() override;
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;

    // MonitorObserver (the loop's thread)
    void OnTick(TickOutcome outcome) override;
    void OnCountdownOpened() override;
    void OnCountdownClosed(CountdownEnd how) override;
    // PowerEventSink (the loop's thread): low-power episodes and the power-off.
    void Raise(PowerEvent event, std::string_view detail) override;

    // Writes a last row of every present pack, then the writer writes the queue and ends.
    // Idempotent; the destructor calls it.
    void Stop();

    // For tests and the benchmark: waits until the writer has written (or dropped) all that
    // was queued before this call, or failed to.
    void Flush();
    // Rows dropped because the queue was full (the loop's thread).
    std::uint64_t DroppedRows() const;

  private:
    // What the loop hands the writer: a line's start, a row of it, or a compaction.
    struct Pending {
        enum class Kind { StartLine, Row, Compact } kind = Kind::Row;
        std::int64_t lineKey = 0;
        PackId slot = PackId::A;
        std::string name;
        HistoryRow row;  // a StartLine's first readings; a Compact's time in row.time
    };
    struct LineState {
        bool present = false;
        std::int64_t lineKey = 0;  // the recorder's own key; the writer maps it to a line id
        PackReading last;          // the readings of the latest tick
        std::int64_t lastRowAt = 0;
        std::int64_t lastTickAt = 0;
        std::int32_t hotSeconds = 0;
    };
    // The line a key stands for, for the writer to find or make when it writes.
    struct LineStart {
        PackId slot = PackId::A;
        std::string name;
        HistoryRow first;
        std::int64_t lineId = 0;  // 0 until the writer found or made it
    };

    void TickPack(PackId pack, std::int64_t now, RowCause unitCause);
    void RecordPresent(RowCause cause, std::int64_t now);
    HistoryRow RowOf(PackId pack, RowCause cause, std::int64_t now);
    void Enqueue(Pending item);
    void TellLog();
    void WriterMain();
    // Writer thread.
    bool WriteBatch(HistoryStore& store, std::vector<Pending>& batch);
    std::int64_t LineIdFor(HistoryStore& store, LineStart& start);
    void Say(const std::string& line);

    const BatteryMonitor& monitor_;
    Clock& clock_;
    RecorderOptions options_;
    LogLine log_;
    std::array<LineState, 3> packs_{};
    bool externalPower_ = false;
    bool lowPower_ = false;
    bool started_ = false;
    bool stopped_ = false;
    std::int64_t nextKey_ = 1;
    std::int64_t nextCompactAt_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable flushed_;
    std::deque<Pending> queue_;
    std::vector<std::string> logLines_;  // the writer's lines for the host's log
    std::uint64_t enqueued_ = 0;
    std::uint64_t done_ = 0;      // written, or dropped
    std::uint64_t failures_ = 0;  // failed attempts to write
    std::uint64_t dropped_ = 0;
    bool droppedSaid_ = false;
    bool stopping_ = false;
    bool writerFailing_ = false;  // the latest attempt failed; Flush() does not wait
    bool writerEnded_ = false;
    std::map<std::int64_t, LineStart> lineStarts_;  // the writer's
    std::map<std::int64_t, HistoryRow> lastRows_;   // the writer's: each line's latest row
    std::thread writer_;
};

}  // namespace tesl::history
