// The battery history's costs, each against its baseline in the same run: the recording of a
// working tick (the recorder fed the monitor's snapshot of three packs, a row a minute each,
// the writer thread's CPU included) against the working tick itself through the real library
// and daemon on the simulated EC, and the register map's tick with and without the recorder; the
// size of a database after five simulated years of one unit (three packs, a row a minute each,
// compacted daily); `tesl --history` (every line's finest rows as CSV) over those five years
// against a bare scan of the same tables.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "bench_goals.h"
#include "manager/core/battery_monitor.h"
#include "manager/core/quenta_ec_access.h"
#include "manager/history/history_cli.h"
#include "manager/history/history_recorder.h"
#include "manager/history/history_store.h"
#include "platform/testing/message_box_recorder.h"
#include "platform/testing/power_off_recorder.h"
#include "tests/core/support/fake_clock.h"
#include "tests/core/support/fake_ec.h"
#include "tests/driver/support/sim_daemon.h"

namespace {

using namespace tesl;
using namespace tesl::history;

// The run's files, removed when the program ends.
struct BenchFiles {
    BenchFiles() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tesl-history-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            folder = pattern;
    }
    ~BenchFiles() {
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ec);
    }
    std::string folder;
};

const std::string& BenchFolder() {
    static const BenchFiles files;
    return files.folder;
}

// The monitor over three packs on a register map, its scheduler stepped one working tick at a
// time, the clock a second on.
struct MonitorRig {
    MonitorRig() {
        ec.SetName("ZAV780");
        for (PackId pack : kAllPacks)
            ec.SetPack(pack, 5000, 7800, 900, true);
        ec.SetExternalPower(true);
        monitor.Start();
    }
    void Tick() {
        clock.Advance(1);
        for (int half = 0; half < 2; ++half) {
            nowMs += 500;
            scheduler.RunDue(nowMs);
        }
    }
    platform::testing::MessageBoxRecorder boxes;
    platform::testing::PowerOffRecorder powerOff;
    testing::FakeEc ec;
    testing::FakeClock clock;
    AppSettings settings;
    Scheduler scheduler;
    std::int64_t nowMs = 0;
    BatteryMonitor monitor{{settings, ec, clock, powerOff, nullptr}, scheduler, NoPowerEvents()};
};

void RunTicks(benchmark::State& state, bool record) {
    MonitorRig rig;
    std::unique_ptr<HistoryRecorder> recorder;
    if (record) {
        RecorderOptions options;
        options.path = BenchFolder() + "/tick.sqlite";
        std::filesystem::remove(options.path);
        recorder = std::make_unique<HistoryRecorder>(rig.monitor, rig.clock, options, nullptr);
        rig.monitor.AddObserver(recorder.get());
    }
    const int before = rig.monitor.WorkingTicks();
    std::int64_t n = 0;
    for (auto _ : state) {
        rig.Tick();
        // The writer's work for these ticks counts in their cost.
        if (recorder && ++n % 60 == 0)
            recorder->Flush();
    }
    if (recorder) {
        // The writer's work for these ticks counts in their cost.
        recorder->Flush();
        if (recorder->DroppedRows() != 0)
            state.SkipWithError("rows were dropped");
    }
    if (rig.monitor.WorkingTicks() - before != static_cast<int>(state.iterations()))
        state.SkipWithError("a tick did not work");
    if (recorder)
        rig.monitor.RemoveObserver(recorder.get());
}

void BM_TickWithRecorder(benchmark::State& state) {
    RunTicks(state, true);
}
BENCHMARK(BM_TickWithRecorder)->MeasureProcessCPUTime()->Iterations(20000);

void BM_TickWithoutRecorder(benchmark::State& state) {
    RunTicks(state, false);
}
BENCHMARK(BM_TickWithoutRecorder)->MeasureProcessCPUTime()->Iterations(20000);

// The recording alone: what the recorder does at every working tick (and its writer at every
// minute), on a snapshot of three packs whose state changes every 15 minutes.
void BM_RecordingPerTick(benchmark::State& state) {
    MonitorRig rig;
    rig.Tick();
    RecorderOptions options;
    options.path = BenchFolder() + "/recording.sqlite";
    std::filesystem::remove(options.path);
    HistoryRecorder recorder(rig.monitor, rig.clock, options, nullptr);
    std::int64_t n = 0;
    for (auto _ : state) {
        rig.clock.Advance(1);
        if (++n % 900 == 0) {
            for (PackId pack : kAllPacks)
                rig.ec.SetPack(pack, 5000, 7800, 900, (n / 900) % 2 == 0);
            rig.Tick();
        }
        recorder.OnTick(TickOutcome::Worked);
        // The writer's work for these ticks counts in their cost.
        if (n % 60 == 0)
            recorder.Flush();
    }
    recorder.Flush();
    if (recorder.DroppedRows() != 0)
        state.SkipWithError("rows were dropped");
}
BENCHMARK(BM_RecordingPerTick)->MeasureProcessCPUTime()->Iterations(50000);

// The working tick itself: the monitor through the real library and daemon, three packs.
void BM_TickThroughDaemon(benchmark::State& state) {
    static orvane::testing::SimDaemon daemon([] {
        orvane::testing::SimDaemonOptions options;
        options.scenarioText =
            "pack A cycles 10\npack B cycles 20\npack C cycles 30\nexternal on\nbattery on\n";
        return options;
    }());
    if (!daemon.Running()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    setenv("ORVANE_DEVICE", daemon.DevicePath().c_str(), 1);
    setenv("ORVANE_SERVICE_DB", (daemon.Folder() + "/services").c_str(), 1);
    setenv("ORVANE_SYSTEM_DIR", (daemon.Folder() + "/System32").c_str(), 1);
    platform::testing::MessageBoxRecorder boxes;
    platform::testing::PowerOffRecorder powerOff;
    QuentaEcAccess ec;
    testing::FakeClock clock;
    AppSettings settings;
    Scheduler scheduler;
    BatteryMonitor monitor{{settings, ec, clock, powerOff, nullptr}, scheduler, NoPowerEvents()};
    monitor.Start();
    std::int64_t nowMs = 0;
    const int before = monitor.WorkingTicks();
    for (auto _ : state) {
        clock.Advance(1);
        for (int half = 0; half < 2; ++half) {
            nowMs += 500;
            scheduler.RunDue(nowMs);
        }
    }
    if (monitor.WorkingTicks() - before != static_cast<int>(state.iterations()) ||
        !monitor.Snapshot().pack(PackId::C).present)
        state.SkipWithError("a tick did not work");
    monitor.Stop();
}
BENCHMARK(BM_TickThroughDaemon)->MeasureProcessCPUTime();

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kYears5 = 5 * 365;
constexpr std::int64_t kStart = 1'700'000'000 / kDay * kDay;

// Five years of one unit, written once for the run: three packs, a row a minute each, their
// capacity wearing and their cycles counting, compacted at the end of every day as the
// recorder does.
const std::string& FiveYearDatabase() {
    static const std::string path = [] {
        const std::string file = BenchFolder() + "/five-years.sqlite";
        auto opened = HistoryStore::Open(file, OpenMode::ReadWrite);
        if (!opened.store)
            return std::string();
        HistoryStore& store = *opened.store;
        std::int64_t lines[3];
        for (int p = 0; p < 3; ++p)
            lines[p] = store.AddLine(static_cast<PackId>(p), "ZAV780", kStart);
        std::vector<HistoryRow> rows;
        rows.reserve(3 * 1440);
        for (std::int64_t day = 0; day < kYears5; ++day) {
            rows.clear();
            for (std::int64_t m = 0; m < 1440; ++m) {
                for (int p = 0; p < 3; ++p) {
                    HistoryRow row;
                    row.lineId = lines[p];
                    row.time = kStart + day * kDay + m * 60;
                    const double fcc = 7800 - static_cast<double>(day) * (0.6 + p * 0.2);
                    const double cycles = static_cast<double>(day) * 0.8 + p * 100;
                    const double temp = 30 + static_cast<double>((m / 30 + p) % 20);
                    const double percent = static_cast<double>((m * 7 + p * 13) % 100);
                    row.fullChargeCapacity = {fcc, fcc, fcc};
                    row.cycleCount = {cycles, cycles, cycles};
                    row.temperature = {temp, temp, temp};
                    row.percent = {percent, percent, percent};
                    row.state = m % 240 < 120 ? PackState::InUse : PackState::Charging;
                    row.externalPowerShare = m % 240 < 120 ? 0 : 1;
                    row.secondsAbove45C = temp > 45 ? 60 : 0;
                    rows.push_back(row);
                }
            }
            if (!store.AppendMinuteRows(rows) || !store.Compact(kStart + (day + 1) * kDay))
                return std::string();
        }
        store.Checkpoint();
        return file;
    }();
    return path;
}

void BM_FiveYearDatabaseSize(benchmark::State& state) {
    const std::string& path = FiveYearDatabase();
    if (path.empty()) {
        state.SkipWithError("the five years could not be written");
        return;
    }
    std::uintmax_t size = 0;
    for (auto _ : state) {
        size = std::filesystem::file_size(path);
        for (const char* suffix : {"-wal", "-shm"}) {
            std::error_code ec;
            const auto extra = std::filesystem::file_size(path + suffix, ec);
            size += ec ? 0 : extra;
        }
    }
    state.counters["database_mib"] = static_cast<double>(size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_FiveYearDatabaseSize)->Iterations(1);

void BM_HistoryCommandFiveYears(benchmark::State& state) {
    const std::string& path = FiveYearDatabase();
    if (path.empty()) {
        state.SkipWithError("the five years could not be written");
        return;
    }
    HistoryCommand command;
    command.file = path;
    // Counts what is printed, as a terminal or a file would take it.
    class CountingBuffer final : public std::streambuf {
      public:
        std::size_t bytes = 0;

      protected:
        std::streamsize xsputn(const char*, std::streamsize n) override {
            bytes += static_cast<std::size_t>(n);
            return n;
        }
        int_type overflow(int_type c) override {
            ++bytes;
            return c;
        }
    };
    std::size_t bytes = 0;
    for (auto _ : state) {
        CountingBuffer buffer;
        std::ostream out(&buffer);
        std::ostringstream err;
        if (RunHistoryCommand(command, 50, out, err) != 0) {
            state.SkipWithError(err.str().c_str());
            return;
        }
        bytes = buffer.bytes;
    }
    state.counters["output_mib"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_HistoryCommandFiveYears)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: every row of both tables read by a bare statement, nothing formatted.
void BM_BareScanFiveYears(benchmark::State& state) {
    const std::string& path = FiveYearDatabase();
    sqlite3* db = nullptr;
    if (path.empty() || sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != 0) {
        sqlite3_close(db);
        state.SkipWithError("cannot open the five years");
        return;
    }
    std::int64_t sum = 0;
    for (auto _ : state) {
        for (const char* sql : {"SELECT * FROM minute", "SELECT * FROM aggregate"}) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                    sum += sqlite3_column_int64(stmt, c);
            }
            sqlite3_finalize(stmt);
        }
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_close(db);
}
BENCHMARK(BM_BareScanFiveYears)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    using benchsupport::Quantity;
    return benchsupport::RunWithGoals(
        argc, argv,
        {
            {.row = "recording per tick / working tick through the daemon, CPU",
             .measured = "BM_RecordingPerTick",
             .baseline = "BM_TickThroughDaemon",
             .limit = 0.05,
             .quantity = Quantity::CpuTime},
            {.row = "register-map tick with the recorder / without, CPU",
             .measured = "BM_TickWithRecorder",
             .baseline = "BM_TickWithoutRecorder",
             .quantity = Quantity::CpuTime},
            {.row = "database after 5 years of one unit, MiB",
             .measured = "BM_FiveYearDatabaseSize",
             .limit = 20,
             .quantity = Quantity::Counter,
             .counter = "database_mib"},
            // It reads the pack lines on up to four threads; on one CPU it is reported.
            {.row = "tesl --history over 5 years, ns",
             .measured = "BM_HistoryCommandFiveYears",
             .limit = 200e6,
             .applies = benchsupport::Applies::AllCpus},
            {.row = "tesl --history over 5 years / bare scan",
             .measured = "BM_HistoryCommandFiveYears",
             .baseline = "BM_BareScanFiveYears"},
        },
        5);
}
