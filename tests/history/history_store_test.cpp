// The store's rows, its retention's compaction and what it does with a file it cannot use.
#include "manager/history/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "tests/core/support/temp_dir.h"

namespace tesl::history {
namespace {

constexpr std::int64_t kDay = 86400;
// 1,799,971,200. Starting at a midnight lets the minute rows fill whole hours and whole days; any
// other start would split them over partly filled ones and break the counts below.
constexpr std::int64_t kStart = 1'800'000'000 / kDay * kDay;  // a midnight, UTC

// A minute row is one reading, so its minimum, mean and maximum are equal. External power is 1 or
// 0 here and becomes a fraction only when rows are aggregated.
HistoryRow Minute(std::int64_t line, std::int64_t t, double fcc, double cycles, double temp,
                  double percent, PackState state, bool external, std::int32_t hot) {
    HistoryRow row;
    row.lineId = line;
    row.time = t;
    row.fullChargeCapacity = {fcc, fcc, fcc};
    row.cycleCount = {cycles, cycles, cycles};
    row.temperature = {temp, temp, temp};
    row.percent = {percent, percent, percent};
    row.state = state;
    row.externalPowerShare = external ? 1 : 0;
    row.secondsAbove45C = hot;
    return row;
}

// Gives each test a path in a folder `Zav` that does not exist yet, so a writing open has to make
// the folder and a reading one can be shown not to.
class Store : public ::testing::Test {
  protected:
    std::unique_ptr<HistoryStore> OpenStore(OpenMode mode = OpenMode::ReadWrite) {
        auto opened = HistoryStore::Open(path, mode);
        EXPECT_TRUE(opened.store) << opened.problem;
        // The store is a member of a local result and is not moved implicitly, so the return needs
        // std::move.
        return std::move(opened.store);
    }
    testing::TempDir dir;
    std::string path = dir / "Zav/history.sqlite";
};

// Two days of minute rows: every hour's aggregate and every day's hold the minute rows' own
// minimum, mean, maximum, sums and last state; after 30 days only the aggregates are left,
// after 5 years only the daily ones, and the finest rows join the resolutions without overlap.
TEST_F(Store, CompactionKeepsTheAggregatesOfTheRowsItRemoves) {
    auto store = OpenStore();
    const std::int64_t line = store->AddLine(PackId::B, "ZAV780", kStart);
    // A line id of 0 stands for a line that could not be added.
    ASSERT_NE(line, 0);
    std::vector<HistoryRow> rows;
    for (std::int64_t m = 0; m < 2 * 24 * 60; ++m) {
        // Within each hour: fcc 7000..7059, temperature 40 + m % 10, external power for the
        // first 15 minutes, hot time in the minutes over 45 degrees, charging at the hour's end.
        const std::int64_t inHour = m % 60;
        const double temp = 40 + static_cast<double>(m % 10);
        // The cycle count is the number of the hour, 0 to 47. It is constant within an hour and
        // spreads over a day, so the hourly and the daily means differ in a known way.
        rows.push_back(Minute(line, kStart + m * 60, 7000 + static_cast<double>(inHour),
                              static_cast<double>(m / 60), temp, 50,
                              inHour == 59 ? PackState::Charging : PackState::InUse,
                              inHour<15, temp> 45 ? 60 : 0));
    }
    ASSERT_TRUE(store->AppendMinuteRows(rows));
    // Ten seconds after the second midnight both days are complete, so both get their aggregates.
    ASSERT_TRUE(store->Compact(kStart + 2 * kDay + 10));

    const auto hourly = store->Rows({line, 0, INT64_MAX, Resolution::Hourly});
    ASSERT_EQ(hourly.size(), 48u);
    const HistoryRow& third = hourly[2];
    EXPECT_EQ(third.time, kStart + 2 * 3600);
    EXPECT_EQ(third.samples, 60);
    EXPECT_DOUBLE_EQ(third.fullChargeCapacity.min, 7000);
    // The minutes add 0 to 59, whose mean is 29.5.
    EXPECT_DOUBLE_EQ(third.fullChargeCapacity.mean, 7029.5);
    EXPECT_DOUBLE_EQ(third.fullChargeCapacity.max, 7059);
    EXPECT_DOUBLE_EQ(third.cycleCount.mean, 2);
    EXPECT_DOUBLE_EQ(third.temperature.mean, 44.5);
    // 15 of the 60 minutes had external power.
    EXPECT_DOUBLE_EQ(third.externalPowerShare, 0.25);
    // The temperatures 46 to 49 count as hot: 24 minutes of an hour at 60 s each, 1440 s.
    EXPECT_EQ(third.secondsAbove45C, 24 * 60);  // 4 of every 10 minutes
    // Only the last minute of the hour was charging, so this tells the last state from the most
    // frequent one.
    EXPECT_EQ(third.state, PackState::Charging);

    const auto daily = store->Rows({line, 0, INT64_MAX, Resolution::Daily});
    ASSERT_EQ(daily.size(), 2u);
    EXPECT_EQ(daily[1].time, kStart + kDay);
    EXPECT_EQ(daily[1].samples, 1440);
    EXPECT_DOUBLE_EQ(daily[1].fullChargeCapacity.mean, 7029.5);
    EXPECT_DOUBLE_EQ(daily[1].cycleCount.min, 24);
    // The second day holds the hours 24 to 47, and (24 + 47) / 2 is 35.5.
    EXPECT_DOUBLE_EQ(daily[1].cycleCount.mean, 35.5);
    EXPECT_DOUBLE_EQ(daily[1].cycleCount.max, 47);
    EXPECT_EQ(daily[1].secondsAbove45C, 24 * 24 * 60);
    EXPECT_EQ(daily[1].state, PackState::Charging);

    // Compacting again changes nothing.
    ASSERT_TRUE(store->Compact(kStart + 2 * kDay + 20));
    EXPECT_EQ(store->Rows({line, 0, INT64_MAX, Resolution::Hourly}).size(), 48u);
    EXPECT_EQ(store->Rows({line, 0, INT64_MAX, Resolution::Minute}).size(), 2880u);

    // The limit of 30 days falls on kStart + kDay. The first day's 1440 rows lie before it and go;
    // the row exactly on it stays.
    ASSERT_TRUE(store->Compact(kStart + 31 * kDay));
    EXPECT_EQ(store->Rows({line, 0, INT64_MAX, Resolution::Minute}).size(), 1440u)
        << "the first day's minute rows are older than 30 days";
    const auto finest = store->FinestRows(line);
    // The first day comes from its 24 hourly rows and the second from its 1440 minute rows. The
    // second day has hourly rows as well, and they must not appear beside the minutes they sum up.
    ASSERT_EQ(finest.size(), 24u + 1440u);
    EXPECT_EQ(finest.front().resolution, Resolution::Hourly);
    EXPECT_EQ(finest[24].resolution, Resolution::Minute);
    EXPECT_EQ(finest[24].time, kStart + kDay);

    // 2190 days on, both days are past the five years of the hourly rows.
    ASSERT_TRUE(store->Compact(kStart + 6 * 365 * kDay));
    EXPECT_TRUE(store->Rows({line, 0, INT64_MAX, Resolution::Minute}).empty());
    EXPECT_TRUE(store->Rows({line, 0, INT64_MAX, Resolution::Hourly}).empty());
    const auto kept = store->FinestRows(line);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].resolution, Resolution::Daily);
    // The same mean as before its source rows were removed, so the later runs did not recompute
    // the day from what was left.
    EXPECT_DOUBLE_EQ(kept[1].cycleCount.mean, 35.5);

    const auto lines = store->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].slot, PackId::B);
    EXPECT_EQ(lines[0].ecName, "ZAV780");
    EXPECT_EQ(lines[0].firstSeen, kStart);
    // The time of the last of the 2880 rows, which has to outlive the removal of that row.
    EXPECT_EQ(lines[0].lastSeen, kStart + (2 * 1440 - 1) * 60);
}

// Two rows of a line in one second: the later readings, the hot time of both.
TEST_F(Store, RowsOfOneSecondMerge) {
    auto store = OpenStore();
    const std::int64_t line = store->AddLine(PackId::A, "ZAV780", kStart);
    // The hot seconds add up, 30 + 20 = 50, while the state comes from the second row. Keeping
    // just one of the rows would lose a part of the hot time.
    ASSERT_TRUE(store->AppendMinuteRows(
        {Minute(line, kStart, 7000, 1, 47, 50, PackState::InUse, false, 30),
         Minute(line, kStart, 7000, 1, 47, 51, PackState::Charging, true, 20)}));
    const auto rows = store->Rows({line, 0, INT64_MAX, Resolution::Minute});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, PackState::Charging);
    EXPECT_EQ(rows[0].secondsAbove45C, 50);
}

// Makes the parent folder first, because an ofstream creates a file but no folders.
void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that is no history of this kind is moved aside and a new history begins; a read-only
// open neither moves nor makes anything.
TEST_F(Store, AFileItCannotUseIsMovedAsideOnlyByTheWriter) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below can capture nothing and are handed the
        // path.
        void (*make)(const std::string& path);
        bool readerRefuses;  // a reader does no quick check: damage shows as its reads fail
    };
    const Case cases[] = {
        {"garbage", [](const std::string& p) { WriteFile(p, std::string(8192, 'x')); }, true},
        {"another program's database",
         [](const std::string& p) {
             // sqlite3_open creates the file but not its folder. The result is a sound database
             // with a foreign table, so it must be refused for its contents and not for its
             // format.
             std::filesystem::create_directories(std::filesystem::path(p).parent_path());
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE notes(x); INSERT INTO notes VALUES(1);", nullptr,
                          nullptr, nullptr);
             sqlite3_close(db);
         },
         true},
        {"a damaged page",
         [](const std::string& p) {
             {
                 // The inner block closes the store before its file is overwritten underneath it.
                 auto opened = HistoryStore::Open(p, OpenMode::ReadWrite);
                 const auto line = opened.store->AddLine(PackId::A, "ZAV780", kStart);
                 std::vector<HistoryRow> rows;
                 // Enough rows for the file to reach past the stretch that is damaged below.
                 for (int m = 0; m < 3000; ++m)
                     rows.push_back(
                         Minute(line, kStart + m * 60, 7000, 1, 30, 50, PackState::InUse, true, 0));
                 opened.store->AppendMinuteRows(rows);
                 opened.store->Checkpoint();
             }
             // Opening for reading and writing keeps the contents; output alone would cut the file
             // to nothing.
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             // Overwrites bytes 12288 to 28671. The start of the file with SQLite's header stays
             // whole, so it still looks like a database and the damage shows only further in.
             f.seekp(4096 * 3);
             f << std::string(4096 * 4, '\x5a');
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before left its new history and the file it moved aside.
        std::filesystem::remove_all(dir.Path() + "/Zav");
        c.make(path);
        // The reader goes first. The writer after it still has to find the bad file and move it,
        // which shows that the reader left it in place.
        const auto reading = HistoryStore::Open(path, OpenMode::ReadOnly);
        EXPECT_TRUE(reading.movedAsideTo.empty());
        if (c.readerRefuses) {
            EXPECT_FALSE(reading.store);
            EXPECT_NE(reading.problem.find(path), std::string::npos) << reading.problem;
        }

        const auto opened = HistoryStore::Open(path, OpenMode::ReadWrite);
        ASSERT_TRUE(opened.store) << opened.problem;
        ASSERT_FALSE(opened.movedAsideTo.empty()) << opened.problem;
        EXPECT_TRUE(std::filesystem::exists(opened.movedAsideTo));
        // The new history starts empty; nothing is carried over from the old file, which is kept
        // under its new name.
        EXPECT_TRUE(opened.store->Lines().empty());
        EXPECT_NE(opened.store->AddLine(PackId::A, "ZAV780", kStart), 0);
    }
}

TEST_F(Store, AReadOnlyOpenOfNothingMakesNothing) {
    const auto opened = HistoryStore::Open(path, OpenMode::ReadOnly);
    EXPECT_FALSE(opened.store);
    EXPECT_NE(opened.problem.find("no battery history"), std::string::npos) << opened.problem;
    // Not even the parent folder may appear.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/Zav"));
}

}  // namespace
}  // namespace tesl::history
