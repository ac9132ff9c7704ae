/*
 * Keeps battery readings in one SQLite file: rows per pack line at full resolution, and hourly and
 * daily aggregates folded from them. Open checks the file, may set a damaged one aside, and
 * returns a store that owns the connection. AppendMinuteRows and Compact write inside one
 * transaction each and both end in Finish, so a batch or a compaction lands whole or not at all.
 * Compact moves data from minute to hourly to daily rows, and two markers in the meta table record
 * how far it has got. VisitRows streams one resolution, and VisitFinestRows joins the three into
 * one run without overlap.
 */
#include "manager/history/history_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/paths.h"

namespace tesl::history {
namespace {

// "ZAVH": a database of this kind; another application's file is moved aside, not written.
constexpr int kApplicationId = 0x5A415648;
// Goes into meta with INSERT OR IGNORE, so a file that already has a 'schema' row keeps its number
// when this constant is raised.
constexpr int kSchemaVersion = 1;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

// Means are kept as tenths in integer columns: SQLite stores small integers in one to three
// bytes, where a REAL takes eight.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS lines(
  id INTEGER PRIMARY KEY, slot INTEGER NOT NULL, name TEXT NOT NULL,
  first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS minute(
  line INTEGER NOT NULL, t INTEGER NOT NULL, fcc INTEGER, cycles INTEGER, temp INTEGER,
  pct INTEGER, state INTEGER, ext INTEGER, hot INTEGER, cause INTEGER,
  PRIMARY KEY(line, t)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS aggregate(
  res INTEGER NOT NULL, line INTEGER NOT NULL, t INTEGER NOT NULL, n INTEGER NOT NULL,
  fcc_min INTEGER, fcc_mean10 INTEGER, fcc_max INTEGER,
  cyc_min INTEGER, cyc_mean10 INTEGER, cyc_max INTEGER,
  temp_min INTEGER, temp_mean10 INTEGER, temp_max INTEGER,
  pct_min INTEGER, pct_mean10 INTEGER, pct_max INTEGER,
  state INTEGER, ext_permille INTEGER, hot INTEGER,
  PRIMARY KEY(res, line, t)) WITHOUT ROWID;
)sql";

// One prepared statement, finalised at the end of its scope; or one the store keeps for its
// every write (prepared the first time), only reset at the end of the scope.
class Statement {
  public:
    // A failed prepare leaves stmt_ null, so callers test Ok() before they trust a result. The
    // error stays on the connection, where ErrorOf can read it.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            stmt_ = nullptr;
    }
    // `kept` is a slot owned by the store. The first use fills it and later uses find it ready;
    // after a failed prepare it is null again, so the next use retries.
    Statement(sqlite3* db, sqlite3_stmt*& kept, const char* sql) : kept_(true) {
        if (kept == nullptr &&
            sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr) != SQLITE_OK)
            kept = nullptr;
        stmt_ = kept;
    }
    // A kept statement is reset, not finalised, because the store's slot still points to it;
    // ~HistoryStore finalises it. The reset also ends its execution, so it does not hold a read or
    // write open between calls.
    ~Statement() {
        if (!kept_)
            sqlite3_finalize(stmt_);
        else if (stmt_ != nullptr)
            Reset();
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return stmt_ != nullptr; }
    // The result is not checked. LatestRow and Compact's `run` pass more numbers than some of
    // their statements have parameters, and SQLite refuses the surplus index without touching the
    // others.
    Statement& Bind(int index, std::int64_t value) {
        sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    Statement& Bind(int index, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the std::string
        // built in Compact's lambdas may die before Step().
        sqlite3_bind_text(stmt_, index, value.c_str(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    int Step() { return sqlite3_step(stmt_); }
    // sqlite3_reset keeps the bound values, so they are cleared separately; otherwise a parameter
    // left unbound next time would silently reuse the previous row's value.
    void Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    double Real(int column) const { return sqlite3_column_double(stmt_, column); }
    bool Null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(stmt_, column);
        return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    bool kept_ = false;
};

// Rounds to the nearest whole number, halves away from zero: 45.5 becomes 46.
std::int64_t Whole(double value) {
    return static_cast<std::int64_t>(std::llround(value));
}

// The range test comes before the cast, so a number in the file that is no known state reads as
// NotPresent.
PackState StateFrom(std::int64_t value) {
    return value >= 0 && value <= 3 ? static_cast<PackState>(value) : PackState::NotPresent;
}

// Extended result codes carry the primary code in their low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xFF
// is 11, SQLITE_CORRUPT. Busy, full or I/O errors are not damage, so they never cause the file to
// be moved aside.
bool IsDamage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string ErrorOf(sqlite3* db, int code) {
    std::string text = sqlite3_errstr(code);
    // The connection's message is added only when it says more than the general text for the code,
    // so the same words do not appear twice.
    if (db != nullptr && sqlite3_errmsg(db) != nullptr && text != sqlite3_errmsg(db))
        text += std::string(" (") + sqlite3_errmsg(db) + ")";
    return text;
}

// The quick check (the writer's, once at its start: it reads every page) and the schema's
// identity. Empty when the file is a store of ours (or new).
std::string CheckFile(sqlite3* db, bool quickCheck, bool* damaged) {
    *damaged = false;
    // This comes first because its failures can set `damaged`, which is what lets Open replace the
    // file. The argument 1 stops the check at the first problem found.
    if (quickCheck) {
        Statement check(db, "PRAGMA quick_check(1)");
        if (!check.Ok()) {
            *damaged = IsDamage(sqlite3_errcode(db));
            return ErrorOf(db, sqlite3_errcode(db));
        }
        const int rc = check.Step();
        if (rc != SQLITE_ROW) {
            *damaged = IsDamage(rc);
            return ErrorOf(db, rc);
        }
        if (check.Text(0) != "ok") {
            *damaged = true;
            return "the quick check found damage: " + check.Text(0);
        }
    }
    Statement id(db, "PRAGMA application_id");
    Statement tables(db, "SELECT count(*) FROM sqlite_schema");
    // A failure here leaves `damaged` false, so Open reports it and leaves the file where it is.
    if (!id.Ok() || !tables.Ok() || id.Step() != SQLITE_ROW || tables.Step() != SQLITE_ROW)
        return ErrorOf(db, sqlite3_errcode(db));
    // Id 0 with no tables is a new, empty file and is accepted. Id 0 with tables, or a different
    // id, belongs to something else and is marked damaged, so that a writing Open moves it aside
    // before the setup can stamp it.
    if (id.Int(0) != kApplicationId && !(id.Int(0) == 0 && tables.Int(0) == 0)) {
        *damaged = true;
        return "not a battery history database";
    }
    return {};
}

// UTC without colons, fit for a file name: 08:30:00 on 21 December 2026 gives 20261221T083000Z.
std::string TimeSuffix() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Moves the file and its WAL and shared-memory files aside; the new name, or empty.
std::string MoveAside(const std::string& path) {
    // The connection must be closed before this is called. The main file goes first, so if that
    // rename fails nothing has moved. The WAL then follows under the matching name: it belongs to
    // the old database and must not lie beside the new one made at `path`.
    const std::string target = path + ".damaged-" + TimeSuffix();
    std::error_code ec;
    std::filesystem::rename(path, target, ec);
    if (ec)
        return {};
    for (const char* suffix : {"-wal", "-shm"}) {
        std::error_code ignored;
        if (std::filesystem::exists(path + suffix, ignored))
            std::filesystem::rename(path + suffix, target + suffix, ignored);
    }
    return target;
}

}  // namespace

std::string DefaultHistoryPath() {
    return platform::DataHome() + "/Zav/history.sqlite";
}

HistoryStore::HistoryStore(sqlite3* db) : db_(db) {}

// The kept statements go first: sqlite3_close_v2 leaves a connection with unfinalised statements
// open until the last of them is gone. Slots never used are null, which sqlite3_finalize accepts.
HistoryStore::~HistoryStore() {
    for (sqlite3_stmt* statement : kept_)
        sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
}

HistoryStore::Opened HistoryStore::Open(const std::string& path, OpenMode mode) {
    Opened result;
    const bool readOnly = mode == OpenMode::ReadOnly;
    if (readOnly) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            result.problem = "no battery history at " + path;
            return result;
        }
    } else {
        // The error of creating the folder is not looked at, since the open that follows then
        // fails too and supplies the reason.
        std::error_code ec;
        const auto folder = std::filesystem::path(path).parent_path();
        if (!folder.empty())
            std::filesystem::create_directories(folder, ec);
        // The file system's own reason ("Read-only file system"), which SQLite does not give.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            result.problem = path + ": " + std::strerror(errno);
            return result;
        }
        ::close(fd);
    }
    // A second pass happens only in writing mode, after a damaged file was moved aside, and then
    // starts on a fresh file. When it succeeds, `problem` still holds why the first file was
    // rejected, next to `movedAsideTo`, so success is told by `store` being set and not by an
    // empty `problem`.
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3* db = nullptr;
        const int flags =
            readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        // SQLITE_OPEN_NOMUTEX leaves out the connection's own locking, so one store must not be
        // used by two threads at the same time.
        int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            result.problem = path + ": " + ErrorOf(db, rc);
            // SQLite usually hands back a handle even when the open fails. It holds the error
            // text, so it is closed after ErrorOf has read it.
            sqlite3_close_v2(db);
            return result;
        }
        // A call that meets another connection's lock keeps trying for up to 2000 ms before it
        // returns SQLITE_BUSY.
        sqlite3_busy_timeout(db, 2000);
        // Long reads (five years of rows) go through the mapped file, not copies of its pages.
        sqlite3_exec(db, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
        bool damaged = false;
        std::string problem = CheckFile(db, !readOnly, &damaged);
        // The store takes over the handle before `problem` is looked at, so every way out from
        // here closes it.
        auto store = std::unique_ptr<HistoryStore>(new HistoryStore(db));
        if (problem.empty() && !readOnly) {
            // Runs at every writing open, so each part must bear repetition: the tables use IF NOT
            // EXISTS and the meta row OR IGNORE. It has to follow CheckFile, because it writes the
            // application id that CheckFile tests.
            const std::string setup =
                "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                "PRAGMA application_id=" +
                std::to_string(kApplicationId) + ";" + kSchema +
                "INSERT OR IGNORE INTO meta VALUES('schema', " + std::to_string(kSchemaVersion) +
                ");";
            char* message = nullptr;
            rc = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, &message);
            if (rc != SQLITE_OK) {
                damaged = IsDamage(rc);
                problem = ErrorOf(db, rc);
            }
            sqlite3_free(message);
        }
        if (problem.empty()) {
            result.store = std::move(store);
            return result;
        }
        // Closes the connection before MoveAside renames the files under it.
        store.reset();
        result.problem = path + ": " + problem;
        if (readOnly || !damaged || attempt > 0)
            return result;
        result.movedAsideTo = MoveAside(path);
        if (result.movedAsideTo.empty()) {
            result.problem += "; it cannot be moved aside";
            return result;
        }
    }
    return result;
}

bool HistoryStore::Exec(const char* sql) {
    lastError_.clear();
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A text stored in lastError_ wins over the connection's current error, which any later SQLite
// call may replace. Exec empties it before running its statement.
std::string HistoryStore::LastError() const {
    if (!lastError_.empty())
        return lastError_;
    return ErrorOf(db_, sqlite3_errcode(db_));
}

// TRUNCATE copies the WAL into the database and then cuts the WAL file to zero length. The result
// is ignored: what could not be copied stays in the WAL and remains readable.
void HistoryStore::Checkpoint() {
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

std::vector<PackLine> HistoryStore::Lines() {
    std::vector<PackLine> lines;
    Statement query(db_, "SELECT id, slot, name, first_seen, last_seen FROM lines ORDER BY id");
    if (!query.Ok())
        return lines;
    while (query.Step() == SQLITE_ROW) {
        PackLine line;
        line.id = query.Int(0);
        // The clamp keeps the cast within three slots: a stored 7 reads as 2.
        line.slot = static_cast<PackId>(std::clamp<std::int64_t>(query.Int(1), 0, 2));
        line.ecName = query.Text(2);
        line.firstSeen = query.Int(3);
        line.lastSeen = query.Int(4);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Rows come in time order from `from` up to but not including `to`. They are passed on one by one
// while the statement is open, so a long range needs no list in memory. False means that the query
// could not be prepared.
bool HistoryStore::VisitRows(const RowQuery& q, const RowVisitor& visit) {
    if (q.resolution == Resolution::Minute) {
        Statement query(db_,
                        "SELECT t, fcc, cycles, temp, pct, state, ext, hot, cause FROM minute "
                        "WHERE line = ?1 AND t >= ?2 AND t < ?3 ORDER BY t");
        if (!query.Ok())
            return false;
        query.Bind(1, q.lineId).Bind(2, q.from).Bind(3, q.to);
        while (query.Step() == SQLITE_ROW) {
            HistoryRow row;
            row.lineId = q.lineId;
            row.resolution = Resolution::Minute;
            row.time = query.Int(0);
            // A minute row is a single sample, so its minimum, mean and maximum are the same
            // number.
            const auto stat = [&](int column) {
                const double v = static_cast<double>(query.Int(column));
                return Stat{v, v, v};
            };
            row.fullChargeCapacity = stat(1);
            row.cycleCount = stat(2);
            row.temperature = stat(3);
            row.percent = stat(4);
            row.state = StateFrom(query.Int(5));
            row.externalPowerShare = query.Int(6) != 0 ? 1.0 : 0.0;
            row.secondsAbove45C = static_cast<std::int32_t>(query.Int(7));
            const auto cause = query.Int(8);
            row.cause =
                cause >= 0 && cause <= 9 ? static_cast<RowCause>(cause) : RowCause::Periodic;
            visit(row);
        }
        return true;
    }
    Statement query(db_,
                    "SELECT t, n, fcc_min, fcc_mean10, fcc_max, cyc_min, cyc_mean10, cyc_max, "
                    "temp_min, temp_mean10, temp_max, pct_min, pct_mean10, pct_max, state, "
                    "ext_permille, hot FROM aggregate "
                    "WHERE res = ?1 AND line = ?2 AND t >= ?3 AND t < ?4 ORDER BY t");
    if (!query.Ok())
        return false;
    query.Bind(1, static_cast<std::int64_t>(q.resolution))
        .Bind(2, q.lineId)
        .Bind(3, q.from)
        .Bind(4, q.to);
    while (query.Step() == SQLITE_ROW) {
        HistoryRow row;
        row.lineId = q.lineId;
        row.resolution = q.resolution;
        row.time = query.Int(0);
        row.samples = static_cast<std::int32_t>(query.Int(1));
        // Takes the first of three neighbouring columns (min, mean in tenths, max): a stored mean
        // of 71234 reads as 7123.4. The offsets below depend on the column order of the SELECT.
        const auto stat = [&](int column) {
            return Stat{static_cast<double>(query.Int(column)),
                        static_cast<double>(query.Int(column + 1)) / 10.0,
                        static_cast<double>(query.Int(column + 2))};
        };
        row.fullChargeCapacity = stat(2);
        row.cycleCount = stat(5);
        row.temperature = stat(8);
        row.percent = stat(11);
        row.state = StateFrom(query.Int(14));
        row.externalPowerShare = static_cast<double>(query.Int(15)) / 1000.0;
        row.secondsAbove45C = static_cast<std::int32_t>(query.Int(16));
        row.cause = RowCause::Aggregate;
        visit(row);
    }
    return true;
}

std::vector<HistoryRow> HistoryStore::Rows(const RowQuery& query) {
    std::vector<HistoryRow> rows;
    VisitRows(query, [&rows](const HistoryRow& row) { rows.push_back(row); });
    return rows;
}

// Returns `to` when there is no row in the range, which no real row can have as its time because
// the range excludes it. min(t) over nothing still gives one row, holding NULL, hence the Null
// test.
std::int64_t HistoryStore::FirstTime(std::int64_t lineId, Resolution resolution, std::int64_t from,
                                     std::int64_t to) {
    const char* sql = resolution == Resolution::Minute
                          ? "SELECT min(t) FROM minute WHERE line = ?1 AND t >= ?3 AND t < ?4"
                          : "SELECT min(t) FROM aggregate WHERE res = ?2 AND line = ?1 AND "
                            "t >= ?3 AND t < ?4";
    Statement first(db_, sql);
    if (!first.Ok())
        return to;
    first.Bind(1, lineId).Bind(2, static_cast<std::int64_t>(resolution)).Bind(3, from).Bind(4, to);
    if (first.Step() != SQLITE_ROW || first.Null(0))
        return to;
    return first.Int(0);
}

bool HistoryStore::VisitFinestRows(std::int64_t lineId, std::int64_t from, std::int64_t to,
                                   const RowVisitor& visit) {
    // Where each resolution begins: an hour (a day) that a finer resolution begins in is the
    // finer one's.
    const std::int64_t minuteStart = FirstTime(lineId, Resolution::Minute, from, to);
    const std::int64_t hourlyFirst = FirstTime(lineId, Resolution::Hourly, from, minuteStart);
    // An hourly row is taken only if its whole hour ends by minuteStart. With minute rows from
    // 37800 (10:30), the end is 34201: the row at 32400 (9:00) is in, the one at 36000 (10:00) is
    // out because minute rows cover part of that hour.
    const std::int64_t hourlyEnd = minuteStart == to ? to : minuteStart - kHour + 1;
    // If the hourly rows found all overlap the minute rows, none is used, and the days must then
    // reach up to minuteStart instead.
    const std::int64_t hourlyStart = hourlyFirst < hourlyEnd ? hourlyFirst : minuteStart;
    // The same rule for days: with hourlyStart 90000 the end is 3601, so the day at 0 is in and
    // the day at 86400 is out.
    const std::int64_t dailyEnd = hourlyStart == to ? to : hourlyStart - kDay + 1;
    // Coarse to fine is also old to new, so the visitor sees rising times. If a later query fails,
    // the rows already visited are not taken back.
    return VisitRows({lineId, from, std::max(from, dailyEnd), Resolution::Daily}, visit) &&
           VisitRows({lineId, from, std::max(from, hourlyEnd), Resolution::Hourly}, visit) &&
           VisitRows({lineId, from, to, Resolution::Minute}, visit);
}

std::vector<HistoryRow> HistoryStore::FinestRows(std::int64_t lineId, std::int64_t from,
                                                 std::int64_t to) {
    std::vector<HistoryRow> rows;
    VisitFinestRows(lineId, from, to, [&rows](const HistoryRow& row) { rows.push_back(row); });
    return rows;
}

std::optional<HistoryRow> HistoryStore::LatestRow(std::int64_t lineId) {
    // Finest first: compaction removes old minute rows before new ones, so where a line still has
    // any, they hold its latest reading.
    for (Resolution resolution : {Resolution::Minute, Resolution::Hourly, Resolution::Daily}) {
        const char* sql = resolution == Resolution::Minute
                              ? "SELECT max(t) FROM minute WHERE line = ?1"
                              : "SELECT max(t) FROM aggregate WHERE line = ?1 AND res = ?2";
        Statement latest(db_, sql);
        if (!latest.Ok())
            return std::nullopt;
        latest.Bind(1, lineId).Bind(2, static_cast<std::int64_t>(resolution));
        if (latest.Step() != SQLITE_ROW || latest.Null(0))
            continue;
        const std::int64_t t = latest.Int(0);
        auto rows = Rows({lineId, t, t + 1, resolution});
        if (!rows.empty())
            return rows.back();
    }
    return std::nullopt;
}

// Returns the new id, or 0 on failure. SQLite numbers the rows of an empty table from 1, so 0 is
// free to mean none. The ?3 used twice makes the last seen time start equal to the first.
std::int64_t HistoryStore::AddLine(PackId slot, const std::string& ecName, std::int64_t firstSeen) {
    Statement insert(db_,
                     "INSERT INTO lines(slot, name, first_seen, last_seen) VALUES(?1, ?2, ?3, ?3)");
    if (!insert.Ok())
        return 0;
    insert.Bind(1, static_cast<std::int64_t>(slot)).Bind(2, ecName).Bind(3, firstSeen);
    if (insert.Step() != SQLITE_DONE)
        return 0;
    return sqlite3_last_insert_rowid(db_);
}

bool HistoryStore::AppendMinuteRows(const std::vector<HistoryRow>& rows) {
    if (rows.empty())
        return true;
    // IMMEDIATE takes the write lock at once, so a competing writer shows up here, before any row
    // was handled, and not halfway through the batch.
    if (!Exec("BEGIN IMMEDIATE")) {
        lastError_ = LastError();
        return false;
    }
    bool ok = true;
    {
        // Two rows of one line in one second: the later readings, the hot seconds added up.
        Statement insert(db_, kept_[kInsertMinute],
                         "INSERT INTO minute VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
                         "ON CONFLICT(line, t) DO UPDATE SET fcc = excluded.fcc, "
                         "cycles = excluded.cycles, temp = excluded.temp, pct = excluded.pct, "
                         "state = excluded.state, ext = excluded.ext, "
                         "hot = hot + excluded.hot, cause = excluded.cause");
        ok = insert.Ok();
        // Collects the latest time per line, so that `lines` is updated once per line and not once
        // per row.
        std::map<std::int64_t, std::int64_t> lastSeen;
        for (const HistoryRow& row : rows) {
            if (!ok)
                break;
            insert.Bind(1, row.lineId)
                .Bind(2, row.time)
                .Bind(3, Whole(row.fullChargeCapacity.mean))
                .Bind(4, Whole(row.cycleCount.mean))
                .Bind(5, Whole(row.temperature.mean))
                .Bind(6, Whole(row.percent.mean))
                .Bind(7, static_cast<std::int64_t>(row.state))
                .Bind(8, row.externalPowerShare >= 0.5 ? 1 : 0)
                .Bind(9, row.secondsAbove45C)
                .Bind(10, static_cast<std::int64_t>(row.cause));
            ok = insert.Step() == SQLITE_DONE;
            // A statement that has been stepped must be reset before it accepts new bindings, so
            // this is needed on every round.
            insert.Reset();
            auto& seen = lastSeen[row.lineId];
            seen = std::max(seen, row.time);
        }
        Statement touch(db_, kept_[kTouchLine],
                        "UPDATE lines SET last_seen = max(last_seen, ?2) WHERE id = ?1");
        ok = ok && touch.Ok();
        for (const auto& [line, seen] : lastSeen) {
            if (!ok)
                break;
            // The max() in the statement keeps last_seen from going back when a batch holds older
            // rows.
            touch.Bind(1, line).Bind(2, seen);
            ok = touch.Step() == SQLITE_DONE;
            touch.Reset();
        }
    }
    return Finish(ok);
}

// A COMMIT that fails, for example because the database is busy, can leave the transaction open.
// The rollback closes it, so that the next BEGIN does not fail for being inside one.
bool HistoryStore::Finish(bool ok) {
    if (ok && Exec("COMMIT"))
        return true;
    // The failure's text, not the rollback's.
    lastError_ = LastError();
    Exec("ROLLBACK");
    return false;
}

bool HistoryStore::Compact(std::int64_t now) {
    // Rounds down to finished hours and days, so a running one is not folded: for now = 90061,
    // hourEnd is 90000 and dayEnd 86400.
    const std::int64_t hourEnd = now / kHour * kHour;
    const std::int64_t dayEnd = now / kDay * kDay;
    if (!Exec("BEGIN IMMEDIATE")) {
        lastError_ = LastError();
        return false;
    }
    // A missing marker reads as 0, so the first compaction takes in everything from 1970 on.
    const auto meta = [this](const char* key) -> std::int64_t {
        Statement q(db_, "SELECT value FROM meta WHERE key = ?1");
        if (!q.Ok())
            return 0;
        q.Bind(1, std::string(key));
        return q.Step() == SQLITE_ROW ? q.Int(0) : 0;
    };
    const auto setMeta = [this](const char* key, std::int64_t value) {
        Statement q(db_, "INSERT OR REPLACE INTO meta VALUES(?1, ?2)");
        q.Bind(1, std::string(key)).Bind(2, value);
        return q.Ok() && q.Step() == SQLITE_DONE;
    };
    const auto run = [this](const char* sql, std::int64_t a, std::int64_t b, std::int64_t c = 0) {
        Statement q(db_, sql);
        if (!q.Ok())
            return false;
        q.Bind(1, a).Bind(2, b).Bind(3, c);
        return q.Step() == SQLITE_DONE;
    };
    bool ok = true;
    const std::int64_t hourlyDone = meta("hourly_done");
    // The marker is written in the same transaction as the rows it stands for, so after a rollback
    // the same hours are folded again. If the clock was set back, hourEnd is not past the marker
    // and nothing is folded.
    if (hourEnd > hourlyDone) {
        // The values go in by position and must follow kSchema's column order, and the literal 1
        // must equal Resolution::Hourly, which VisitRows binds. Capacities 7123 and 7124 average
        // 7123.5 and are stored as 71235. The state goes in as 0 and the UPDATE replaces it with
        // that of the hour's last minute row, since states cannot be averaged.
        ok = run("INSERT OR REPLACE INTO aggregate "
                 "SELECT 1, line, t / 3600 * 3600, count(*), "
                 "min(fcc), round(avg(fcc) * 10), max(fcc), "
                 "min(cycles), round(avg(cycles) * 10), max(cycles), "
                 "min(temp), round(avg(temp) * 10), max(temp), "
                 "min(pct), round(avg(pct) * 10), max(pct), "
                 "0, round(avg(ext) * 1000), sum(hot) "
                 "FROM minute WHERE t >= ?1 AND t < ?2 GROUP BY line, t / 3600",
                 hourlyDone, hourEnd) &&
             run("UPDATE aggregate SET state = (SELECT m.state FROM minute m "
                 "WHERE m.line = aggregate.line AND m.t >= aggregate.t "
                 "AND m.t < aggregate.t + 3600 ORDER BY m.t DESC LIMIT 1) "
                 "WHERE res = 1 AND t >= ?1 AND t < ?2",
                 hourlyDone, hourEnd) &&
             setMeta("hourly_done", hourEnd);
    }
    const std::int64_t dailyDone = meta("daily_done");
    // Days are built from hourly rows, so the hourly step has to come first and the end may not
    // pass what it has finished.
    const std::int64_t dailyEnd = std::min(dayEnd, std::max(hourlyDone, hourEnd) / kDay * kDay);
    if (ok && dailyEnd > dailyDone) {
        // Each hour counts by its number of samples: 60 samples at 800 and 20 at 400 give 56000 /
        // 80 = 700, not 600. The means are already in tenths, so there is no further factor of
        // ten. `* 1.0` forces a real division; an integer one would cut the fraction off before
        // round() sees it.
        ok = run("INSERT OR REPLACE INTO aggregate "
                 "SELECT 2, line, t / 86400 * 86400, sum(n), "
                 "min(fcc_min), round(sum(fcc_mean10 * n) * 1.0 / sum(n)), max(fcc_max), "
                 "min(cyc_min), round(sum(cyc_mean10 * n) * 1.0 / sum(n)), max(cyc_max), "
                 "min(temp_min), round(sum(temp_mean10 * n) * 1.0 / sum(n)), max(temp_max), "
                 "min(pct_min), round(sum(pct_mean10 * n) * 1.0 / sum(n)), max(pct_max), "
                 "0, round(sum(ext_permille * n) * 1.0 / sum(n)), sum(hot) "
                 "FROM aggregate WHERE res = 1 AND t >= ?1 AND t < ?2 GROUP BY line, t / 86400",
                 dailyDone, dailyEnd) &&
             run("UPDATE aggregate SET state = (SELECT h.state FROM aggregate h "
                 "WHERE h.res = 1 AND h.line = aggregate.line AND h.t >= aggregate.t "
                 "AND h.t < aggregate.t + 86400 ORDER BY h.t DESC LIMIT 1) "
                 "WHERE res = 2 AND t >= ?1 AND t < ?2",
                 dailyDone, dailyEnd) &&
             setMeta("daily_done", dailyEnd);
    }
    // Only what is aggregated goes.
    const std::int64_t hourlyNow = std::max(hourlyDone, hourEnd);
    const std::int64_t dailyNow = std::max(dailyDone, dailyEnd);
    // The smaller bound wins, so a row must be both old enough and folded: with an age limit of
    // 50000 and hourlyNow at 36000, rows from 36000 on stay. Daily rows are not deleted here. If a
    // deletion fails, Finish also undoes the folding above.
    ok = ok &&
         run("DELETE FROM minute WHERE t < ?1", std::min(now - kMinuteRowsKeptSeconds, hourlyNow),
             0) &&
         run("DELETE FROM aggregate WHERE res = 1 AND t < ?1",
             std::min(now - kHourlyRowsKeptSeconds, dailyNow), 0);
    return Finish(ok);
}

}  // namespace tesl::history
