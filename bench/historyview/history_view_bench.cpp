// The History page's render time for a year of three packs (30 days of minute rows and eleven
// months of hourly ones each, what the store's finest rows give), beside the battery page's
// render step over the same skin, and the read of that year from a database on disk (what the
// page does off the GUI thread before it renders).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QGuiApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_goals.h"
#include "manager/desktop/battery_page_render.h"
#include "manager/desktop/battery_page_view.h"
#include "manager/history/health_figures.h"
#include "manager/history/history_store.h"
#include "manager/history/view/history_plot.h"
#include "manager/skin/artwork/skin_artwork.h"
#include "manager/skin/c_load_image.h"

namespace tesl {
namespace {

using namespace history;

// A whole number of days (20819 times kDay), so every time reached by subtracting days is a
// midnight UTC, and the hour taken in RowAt counts from there.
constexpr std::int64_t kNow = 1798761600;  // 2027-01-01T00:00:00Z
constexpr std::int64_t kDay = 86400;

// Builds one synthetic row as a pure function of its arguments, so the in-memory year and the
// database year follow the same curves. The age is the share of the year gone by, from 0 up to
// just under 1.
HistoryRow RowAt(std::int64_t line, Resolution resolution, std::int64_t time, double age) {
    HistoryRow row;
    row.lineId = line;
    row.resolution = resolution;
    row.time = time;
    const double fcc = 7800.0 * (1.0 - 0.2 * age) - 40.0 * line;
    // A daily square wave: 36 in the first twelve hours UTC, 30 in the rest.
    const double temperature = 30.0 + 6.0 * ((time / 3600) % 24 < 12 ? 1 : 0);
    row.fullChargeCapacity = {fcc, fcc, fcc};
    row.cycleCount = {age * 300, age * 300, age * 300};
    row.temperature = {temperature, temperature, temperature};
    row.percent = {60, 60, 60};
    row.state = PackState::InUse;
    return row;
}

// A year of one line as FinestRows gives it: hourly rows, then the last 30 days by the minute.
std::vector<HistoryRow> YearOfRows(std::int64_t line) {
    std::vector<HistoryRow> rows;
    const std::int64_t start = kNow - 365 * kDay;
    const std::int64_t minutesFrom = kNow - 30 * kDay;
    // Both loops leave out their end, so the row at minutesFrom comes once, as a minute row. A
    // line gets 335 * 24 = 8040 hourly rows and 30 * 1440 = 43200 minute rows, 51240 in all, in
    // ascending time.
    for (std::int64_t t = start; t < minutesFrom; t += 3600)
        rows.push_back(RowAt(line, Resolution::Hourly, t, double(t - start) / (365.0 * kDay)));
    for (std::int64_t t = minutesFrom; t < kNow; t += 60)
        rows.push_back(RowAt(line, Resolution::Minute, t, double(t - start) / (365.0 * kDay)));
    return rows;
}

// Builds the page's whole input in memory, without a store, so the render benchmark depends on no
// database.
HistoryPlotView YearView() {
    HistoryPlotView view;
    for (std::int64_t line = 1; line <= 3; ++line) {
        // Line ids run from 1 while PackId counts from 0, hence the minus one.
        PlotLine plot{{line, static_cast<PackId>(line - 1), "ZAV780", kNow - 365 * kDay, kNow},
                      YearOfRows(line),
                      {}};
        // Health is worked out from the rows while the plot still owns them; the move below
        // empties it. The 60 matches fccUnderPercent further down.
        plot.health = ComputeHealth(plot.rows, 60);
        view.lines.push_back(std::move(plot));
    }
    // Needs the filled lines, so it comes after the loop.
    const TimeSpan span = PlotSpan(PlotRange::Year, kNow, view.lines);
    view.range = PlotRange::Year;
    view.from = span.from;
    view.to = span.to;
    view.fccUnderPercent = 60;
    return view;
}

void BM_RenderHistoryPageYear(benchmark::State& state) {
    // Built once outside the timed loop, so making the rows and their health figures isn't counted
    // as rendering.
    const HistoryPlotView view = YearView();
    std::size_t rows = 0;
    for (const PlotLine& line : view.lines)
        rows += line.rows.size();
    for (auto _ : state) {
        const QImage page = RenderHistoryPage(view, 1);
        if (page.size() != QSize(634, 450)) {
            state.SkipWithError("the page has the wrong size");
            return;
        }
        benchmark::DoNotOptimize(page.constBits());
    }
    // Reports the input size next to the time: 3 * 51240 = 153720 rows.
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_RenderHistoryPageYear)->Unit(benchmark::kMillisecond);

void BM_RenderHistoryPageEmpty(benchmark::State& state) {
    // With no lines, what remains is the page's fixed cost, the baseline for the year's render.
    // The span is set by hand here because there are no rows to take it from.
    HistoryPlotView view;
    view.from = kNow - 365 * kDay;
    view.to = kNow;
    for (auto _ : state) {
        const QImage page = RenderHistoryPage(view, 1);
        benchmark::DoNotOptimize(page.constBits());
    }
}
BENCHMARK(BM_RenderHistoryPageEmpty)->Unit(benchmark::kMillisecond);

void BM_RenderBatteryPage(benchmark::State& state) {
    CLoadImage images;
    artwork::FillFromBuiltInArtwork(images, 0);
    BatterySnapshot snapshot;
    for (const PackId id : {PackId::A, PackId::B, PackId::C}) {
        PackReading& pack = snapshot.pack(id);
        pack.present = true;
        pack.state = PackState::InUse;
        pack.percent = 63;
        pack.temperature = 31;
        pack.timeToEmpty = 290;
    }
    AppSettings settings;
    const BatteryPageFonts fonts(0);
    // Artwork, fonts and the item list are prepared before the loop, so only the drawing step is
    // timed.
    const std::vector<PageItem> items = BatteryPageItems({snapshot, settings, "10.0.0.5"});
    for (auto _ : state) {
        const QImage page = RenderBatteryPage(items, images, fonts, {}, 1);
        if (page.isNull()) {
            state.SkipWithError("no page");
            return;
        }
        benchmark::DoNotOptimize(page.constBits());
    }
}
BENCHMARK(BM_RenderBatteryPage)->Unit(benchmark::kMillisecond);

// The page's load: the lines, their finest rows over the year and their health figures, from
// a database on disk holding the year.
std::string g_database;

// Returns the path of the finished database, or an empty string if opening, appending or
// compacting fails; the load benchmark and the cleanup in main both test for that.
std::string WriteYearDatabase() {
    // The process id keeps runs going on at the same time from writing to one file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tesl-history-view-bench-" + std::to_string(::getpid()) + ".sqlite"))
                                 .string();
    auto opened = HistoryStore::Open(path, OpenMode::ReadWrite);
    if (!opened.store)
        return {};
    for (std::int64_t k = 0; k < 3; ++k) {
        // The rows must carry the id the store hands out, so the line is added before they are
        // made.
        const std::int64_t line =
            opened.store->AddLine(static_cast<PackId>(k), "ZAV780", kNow - 365 * kDay);
        std::vector<HistoryRow> rows;
        const std::int64_t start = kNow - 365 * kDay;
        // Minute rows of the whole year, which the store's compaction turns into its hourly and
        // daily rows and its retention thins to 30 days.
        for (std::int64_t t = start; t < kNow; t += 60)
            rows.push_back(RowAt(line, Resolution::Minute, t, double(t - start) / (365.0 * kDay)));
        if (!opened.store->AppendMinuteRows(rows))
            return {};
    }
    // Runs once, after all three lines are in, with kNow as the present, so the result doesn't
    // depend on the machine's clock.
    if (!opened.store->Compact(kNow))
        return {};
    return path;
}

void BM_LoadYearFromDatabase(benchmark::State& state) {
    // main fills g_database before the benchmarks run; empty means the write failed.
    if (g_database.empty()) {
        state.SkipWithError("the database could not be written");
        return;
    }
    for (auto _ : state) {
        // Opened anew in every iteration, so the cost of opening is part of the measured load.
        auto opened = HistoryStore::Open(g_database, OpenMode::ReadOnly);
        std::size_t rows = 0;
        for (const PackLine& line : opened.store->Lines()) {
            rows += opened.store->FinestRows(line.id, kNow - 365 * kDay).size();
            benchmark::DoNotOptimize(HealthOfLine(*opened.store, line.id, 60));
        }
        // A floor that shows the finer rows were really read: daily rows alone would give about 3
        // * 365 = 1095, far below 24000, while the shape YearOfRows builds has 51240 a line.
        if (rows < 3 * 8000) {
            state.SkipWithError("the year is not in the database");
            return;
        }
    }
}
BENCHMARK(BM_LoadYearFromDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tesl

int main(int argc, char** argv) {
    // Must be set before the QGuiApplication is made, which picks its platform then; offscreen
    // lets the run do without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    // Written before the benchmarks start, so the cost of filling the database falls in no
    // measurement.
    tesl::g_database = tesl::WriteYearDatabase();
    const int status = benchsupport::RunWithGoals(
        argc, argv,
        {
            {.row = "History page render, a year of 3 packs / battery page render",
             .measured = "BM_RenderHistoryPageYear",
             .baseline = "BM_RenderBatteryPage"},
            {.row = "History page render, a year / empty page",
             .measured = "BM_RenderHistoryPageYear",
             .baseline = "BM_RenderHistoryPageEmpty"},
            {.row = "History page render, a year of 3 packs",
             .measured = "BM_RenderHistoryPageYear"},
            {.row = "History load of a year off the GUI thread / page render",
             .measured = "BM_LoadYearFromDatabase",
             .baseline = "BM_RenderHistoryPageYear"},
        },
        5);
    // The status is kept until the database and SQLite's side files are gone. A side file that
    // doesn't exist is no error for remove. Without the test, an empty path would leave bare
    // suffixes as names in the working folder.
    if (!tesl::g_database.empty()) {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(tesl::g_database + suffix);
    }
    return status;
}
