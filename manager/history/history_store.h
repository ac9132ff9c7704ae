// The battery history's store: one embedded SQLite database (WAL mode) of pack lines and their
// rows at three resolutions, with the retention's compaction.
//
// Threads: a HistoryStore is one connection; use it on one thread at a time (the thread that
// opened it, or one it was handed to). Readers open their own store (ReadOnly) on their own
// thread and read while the recorder's writer thread writes; SQLite's WAL lets them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/history/history_types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tesl::history {

// Retention: minute rows for 30 days, hourly aggregates for 5 years, daily ones for ever.
inline constexpr std::int64_t kMinuteRowsKeptSeconds = 30LL * 86400;
inline constexpr std::int64_t kHourlyRowsKeptSeconds = 5LL * 365 * 86400 + 86400;
inline constexpr std::int32_t kHotCelsius = 45;

// $XDG_DATA_HOME/Zav/history.sqlite (the headless service's XDG_DATA_HOME is in its state
// folder, /var/lib/tesl/data).
std::string DefaultHistoryPath();

enum class OpenMode { ReadWrite, ReadOnly };

class HistoryStore {
  public:
    struct Opened {
        std::unique_ptr<HistoryStore> store;  // nothing when it could not be opened
        std::string problem;                  // why not, or what was done about it
        std::string movedAsideTo;             // a damaged file's new name, when it was moved
    };
    // ReadWrite creates the folder and the file; a file that is not a database of this kind or
    // fails its quick check is moved aside (to PATH.damaged-TIME) and a new one is made.
    // ReadOnly never changes or creates anything.
    static Opened Open(const std::string& path, OpenMode mode);

    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Every pack line, oldest first.
    std::vector<PackLine> Lines();
    // The rows of one line (RowQuery), oldest first.
    std::vector<HistoryRow> Rows(const RowQuery& query);
    // The finest rows over [from, to): daily rows where no hourly ones are kept, hourly where
    // no minute rows are, minute rows at the end; oldest first (what a plot or a fit takes).
    std::vector<HistoryRow> FinestRows(std::int64_t lineId, std::int64_t from = 0,
                                       std::int64_t to = INT64_MAX);

    // The latest row of a line at the finest resolution it has; nothing when it has none.
    std::optional<HistoryRow> LatestRow(std::int64_t lineId);

    // The same rows one by one, without gathering them (five years of rows print this way);
    // false when the query failed.
    using RowVisitor = std::function<void(const HistoryRow&)>;
    bool VisitRows(const RowQuery& query, const RowVisitor& visit);
    bool VisitFinestRows(std::int64_t lineId, std::int64_t from, std::int64_t to,
                         const RowVisitor& visit);

    // Writer side. A new line; its id, or 0 on failure (LastError()).
    std::int64_t AddLine(PackId slot, const std::string& ecName, std::int64_t firstSeen);
    // Minute rows in one transaction, lines' last-seen times moved on; false on failure.
    bool AppendMinuteRows(const std::vector<HistoryRow>& rows);
    // Aggregates the complete hours and days up to `now` that are not aggregated yet, then
    // deletes minute rows older than 30 days and hourly rows older than 5 years. Idempotent;
    // false on failure.
    bool Compact(std::int64_t now);
    // The last SQLite error text of this connection.
    std::string LastError() const;
    // Writes the WAL into the database file (the writer does it at its end).
    void Checkpoint();

  private:
    // The statements of every batch of minute rows, prepared once.
    enum KeptStatement { kInsertMinute, kTouchLine, kKeptStatements };
    explicit HistoryStore(sqlite3* db);
    bool Exec(const char* sql);
    // The first row's time of a resolution in [from, to); `to` when there is none.
    std::int64_t FirstTime(std::int64_t lineId, Resolution resolution, std::int64_t from,
                           std::int64_t to);
    // Commits when ok, else rolls back keeping the failure's text.
    bool Finish(bool ok);
    sqlite3* db_;
    std::string lastError_;
    std::array<sqlite3_stmt*, kKeptStatements> kept_{};  // finalised before the close
};

}  // namespace tesl::history
