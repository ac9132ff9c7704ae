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

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/core/battery_monitor.h"
#include "manager/core/clock.h"
#include "manager/core/power_events.h"
#include "manager/history/history_types.h"

namespace tesl::history {

struct RecorderOptions {
    std::string path;                    // the database file
    std::int64_t periodSeconds = 60;     // the periodic row of every present pack
    std::size_t queueLimit = 4096;       // rows waiting for the writer
    std::int64_t compactEverySeconds = 3600;
    std::int64_t retrySeconds = 60;      // after a failed open or write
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
    // was queued before this call.
    void Flush();
    // Rows dropped because the queue was full (the loop's thread).
    std::uint64_t DroppedRows() const;

  private:
    struct Pending;
    struct LineState {
        bool present = false;
        std::int64_t lineKey = 0;  // the recorder's own key; the writer maps it to a line id
        std::string name;
        std::int32_t lastCycles = -1;
        std::int32_t lastFcc = -1;
        PackState state = PackState::NotPresent;
        std::int64_t lastRowAt = 0;
        std::int64_t lastTickAt = 0;
        std::int32_t hotSeconds = 0;
    };

    void RecordAll(RowCause cause, std::int64_t now);
    void Record(PackId pack, RowCause cause, std::int64_t now);
    void Enqueue(Pending item);
    void WriterMain();

    const BatteryMonitor& monitor_;
    Clock& clock_;
    RecorderOptions options_;
    LogLine log_;
    std::array<LineState, 3> packs_{};
    bool externalPower_ = false;
    bool lowPower_ = false;
    bool started_ = false;
    std::int64_t nextKey_ = 1;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable flushed_;
    std::deque<Pending> queue_;
    std::uint64_t enqueued_ = 0;
    std::uint64_t written_ = 0;  // taken off the queue (written or given up)
    std::uint64_t dropped_ = 0;
    bool droppedSaid_ = false;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace tesl::history
