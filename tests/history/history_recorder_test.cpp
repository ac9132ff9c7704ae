// The recorder on a battery monitor over a register map, with a clock the test moves.
#include "manager/history/history_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "manager/core/pack_registers.h"
#include "manager/history/history_store.h"
#include "platform/testing/message_box_recorder.h"
#include "platform/testing/power_off_recorder.h"
#include "tests/core/support/fake_clock.h"
#include "tests/core/support/fake_ec.h"
#include "tests/core/support/temp_dir.h"

namespace tesl::history {
namespace {

class Recorder : public ::testing::Test {
  protected:
    Recorder() {
        ec.SetName("ZAV780");
        ec.SetExternalPower(true);
        SetPack(PackId::A, 7000, 120, 500, false);
    }
    void SetPack(PackId pack, std::uint16_t full, std::uint16_t cycles, std::uint16_t current,
                 bool discharging) {
        ec.SetPack(pack, full / 2, full, current, discharging);
        ec.SetWord(registers::PackBase(pack) + registers::kCycleCount, cycles);
    }
    std::unique_ptr<HistoryRecorder> MakeRecorder(std::string file = {}) {
        RecorderOptions options;
        options.path = file.empty() ? path : file;
        auto recorder = std::make_unique<HistoryRecorder>(
            monitor, clock, options, [this](const std::string& line) { log.push_back(line); });
        monitor.AddObserver(recorder.get());
        return recorder;
    }
    void Seconds(int count) {
        for (int i = 0; i < count; ++i) {
            clock.Advance(1);
            for (int half = 0; half < 2; ++half) {
                nowMs += 500;
                scheduler.RunDue(nowMs);
            }
        }
    }
    std::unique_ptr<HistoryStore> Reader() {
        auto opened = HistoryStore::Open(path, OpenMode::ReadOnly);
        EXPECT_TRUE(opened.store) << opened.problem;
        return std::move(opened.store);
    }
    std::vector<HistoryRow> RowsOf(HistoryStore& store, std::int64_t line) {
        return store.Rows({line, 0, INT64_MAX, Resolution::Minute});
    }

    testing::TempDir dir;
    std::string path = dir / "data/Zav/history.sqlite";
    platform::testing::MessageBoxRecorder boxes;
    platform::testing::PowerOffRecorder powerOff;
    testing::FakeEc ec;
    testing::FakeClock clock;
    AppSettings settings;
    Scheduler scheduler;
    std::int64_t nowMs = 0;
    BatteryMonitor monitor{{settings, ec, clock, powerOff, nullptr}, scheduler, NoPowerEvents()};
    std::vector<std::string> log;
};

// A row a minute of every present pack, and one at once at each change of its state or of the
// external power; the hot time is counted tick by tick.
TEST_F(Recorder, WritesAMinuteRowAndOneAtEveryChange) {
    auto recorder = MakeRecorder();
    monitor.Start();
    Seconds(150);
    ec.SetByte(registers::PackBase(PackId::A) + registers::kTemperature, 50);
    ec.SetExternalPower(false);
    SetPack(PackId::A, 7000, 120, 900, true);
    ec.SetByte(registers::PackBase(PackId::A) + registers::kTemperature, 50);
    Seconds(10);
    ec.SetByte(registers::PackBase(PackId::A) + registers::kTemperature, 30);
    Seconds(55);
    recorder->Flush();

    auto store = Reader();
    const auto lines = store->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].slot, PackId::A);
    EXPECT_EQ(lines[0].ecName, "ZAV780");
    const auto rows = RowsOf(*store, lines[0].id);
    std::vector<RowCause> causes;
    for (const HistoryRow& row : rows)
        causes.push_back(row.cause);
    const std::vector<RowCause> expected{RowCause::Inserted, RowCause::Periodic, RowCause::Periodic,
                                         RowCause::ExternalPower, RowCause::Periodic};
    EXPECT_EQ(causes, expected);
    ASSERT_EQ(rows.size(), expected.size());
    EXPECT_EQ(rows[3].state, PackState::InUse);
    EXPECT_EQ(rows[3].externalPowerShare, 0);
    EXPECT_EQ(rows[2].state, PackState::Charging);
    EXPECT_DOUBLE_EQ(rows[0].fullChargeCapacity.mean, 7000);
    EXPECT_DOUBLE_EQ(rows[0].cycleCount.mean, 120);
    int hot = 0;
    for (const HistoryRow& row : rows)
        hot += row.secondsAbove45C;
    EXPECT_EQ(hot, 10);
    EXPECT_TRUE(log.empty());
}

// Another pack in the same slot (its cycle count went back), the same pack in another slot,
// and the same pack back in its slot: two new lines, and the old one continued.
TEST_F(Recorder, APackSwapStartsItsOwnLine) {
    auto recorder = MakeRecorder();
    monitor.Start();
    Seconds(3);
    ec.RemovePack(PackId::A);
    Seconds(3);
    SetPack(PackId::B, 7000, 120, 500, false);  // pack A's pack, now in slot B
    Seconds(3);
    ec.RemovePack(PackId::B);
    SetPack(PackId::A, 7000, 121, 500, false);  // back in slot A
    Seconds(3);
    SetPack(PackId::A, 7800, 0, 500, false);  // a new pack, swapped in between two ticks
    Seconds(3);
    recorder->Flush();

    auto store = Reader();
    const auto lines = store->Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].slot, PackId::A);
    EXPECT_EQ(lines[1].slot, PackId::B);
    EXPECT_EQ(lines[2].slot, PackId::A);
    const auto first = RowsOf(*store, lines[0].id);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[1].cause, RowCause::Removed);
    EXPECT_EQ(first[1].state, PackState::NotPresent);
    EXPECT_EQ(first[2].cause, RowCause::Inserted);
    EXPECT_DOUBLE_EQ(first.back().cycleCount.mean, 121);
    const auto fresh = RowsOf(*store, lines[2].id);
    ASSERT_FALSE(fresh.empty());
    EXPECT_DOUBLE_EQ(fresh.front().cycleCount.mean, 0);
    EXPECT_DOUBLE_EQ(fresh.front().fullChargeCapacity.mean, 7800);
}

// The program's next start finds its pack's line again.
TEST_F(Recorder, TheNextStartContinuesTheLine) {
    auto recorder = MakeRecorder();
    monitor.Start();
    Seconds(3);
    monitor.RemoveObserver(recorder.get());
    recorder.reset();
    Seconds(3);
    auto next = MakeRecorder();
    Seconds(3);
    next->Flush();
    auto store = Reader();
    ASSERT_EQ(store->Lines().size(), 1u);
    const auto rows = RowsOf(*store, store->Lines()[0].id);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].cause, RowCause::Stopped);
    EXPECT_EQ(rows[2].cause, RowCause::Inserted);
}

// A history that cannot be written is said once; the monitor's ticks go on as before.
TEST_F(Recorder, AnUnwritableHistoryIsSaidOnceAndTheTicksGoOn) {
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "data/Zav") << "a file where the folder should be";
    auto recorder = MakeRecorder();
    monitor.Start();
    Seconds(130);
    recorder->Flush();
    Seconds(2);
    EXPECT_EQ(monitor.WorkingTicks(), 132);
    ASSERT_EQ(log.size(), 1u) << log.size();
    EXPECT_NE(log[0].find("History: cannot open " + path), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("monitoring goes on without recording"), std::string::npos) << log[0];
}

// A damaged file is moved aside, once said, and the recording goes on in a new one.
TEST_F(Recorder, ADamagedHistoryIsMovedAsideAndANewOneBegins) {
    std::filesystem::create_directories(dir / "data/Zav");
    std::ofstream(path) << std::string(10000, 'x');
    auto recorder = MakeRecorder();
    monitor.Start();
    Seconds(3);
    recorder->Flush();
    Seconds(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("was damaged; moved aside to " + path + ".damaged-"), std::string::npos)
        << log[0];
    auto store = Reader();
    ASSERT_EQ(store->Lines().size(), 1u);
    EXPECT_FALSE(RowsOf(*store, store->Lines()[0].id).empty());
}

// While the writer cannot write, the queue stays within its bound: the oldest rows go, said
// once, and the line's start is kept for the rows after it.
TEST_F(Recorder, AWriterThatCannotWriteDropsTheOldestRowsWithinItsBound) {
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "data/Zav") << "a file where the folder should be";
    RecorderOptions options;
    options.path = path;
    options.periodSeconds = 1;
    options.queueLimit = 16;
    std::vector<std::string> said;
    HistoryRecorder recorder(monitor, clock, options,
                             [&said](const std::string& line) { said.push_back(line); });
    monitor.AddObserver(&recorder);
    monitor.Start();
    Seconds(60);
    EXPECT_GT(recorder.DroppedRows(), 0u);
    EXPECT_EQ(monitor.WorkingTicks(), 60);
    std::size_t dropSaid = 0;
    for (const std::string& line : said)
        dropSaid += line.find("the oldest rows are dropped") != std::string::npos ? 1 : 0;
    EXPECT_EQ(dropSaid, 1u);
    monitor.RemoveObserver(&recorder);
}

}  // namespace
}  // namespace tesl::history
