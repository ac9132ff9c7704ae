// The History page: its pure render step checked by pixels (a fading year, an empty history,
// the range switch, the second language), and the page widget over a real store on disk.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/desktop/history_page_dlg.h"
#include "manager/desktop/page_tabs.h"
#include "manager/history/history_store.h"
#include "manager/history/view/history_plot.h"
#include "tests/desktop/support/pixels.h"

namespace tesl {
namespace {

using namespace history;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 1798761600;  // 2027-01-01T00:00:00Z

// Line pixels: clearly more blue than red (the grid and frames are near grey).
// Line pixels of slot A (0x5084C4, and its blends with the white plot): clearly more blue than
// red, and light; the ink of the texts is dark, the grid and the frames are near grey.
bool Bluish(QRgb pixel) {
    return qBlue(pixel) - qRed(pixel) > 40 && qBlue(pixel) >= 190;
}

// The mean row of the bluish pixels in columns [left, right) of the capacity plot; -1 if none.
double MeanBlueY(const QImage& image, int left, int right) {
    double sum = 0;
    int count = 0;
    for (int x = left; x < right; ++x) {
        for (int y = kCapacityPlot.top + 1; y < kCapacityPlot.bottom - 1; ++y) {
            if (Bluish(image.pixel(x, y))) {
                sum += y;
                ++count;
            }
        }
    }
    return count == 0 ? -1 : sum / count;
}

int CountBluish(const QImage& image, const SkinRect& area) {
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x)
            count += Bluish(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

int CountNotWhite(const QImage& image, const SkinRect& area) {
    return area.Width() * area.Height() - testing::CountColour(image, area, 0xFFFFFF);
}

// A pack in slot A losing 20 % of its capacity over a year: one daily row a day.
PlotLine FadingYear() {
    PlotLine line;
    line.line = {1, PackId::A, "ZAV780", kNow - 365 * kDay, kNow};
    for (int d = 0; d < 365; ++d) {
        HistoryRow row;
        row.lineId = 1;
        row.resolution = Resolution::Daily;
        row.time = kNow - (365 - d) * kDay;
        const double fcc = 7800.0 * (1.0 - 0.2 * d / 365.0);
        row.fullChargeCapacity = {fcc, fcc, fcc};
        row.cycleCount = {d * 0.5, d * 0.5, d * 0.5};
        row.temperature = {30, 32, 34};
        line.rows.push_back(row);
    }
    return line;
}

HistoryPlotView ViewOf(std::vector<PlotLine> lines, PlotRange range, std::int32_t language = 0) {
    HistoryPlotView view;
    view.range = range;
    const TimeSpan span = PlotSpan(range, kNow, lines);
    view.from = span.from;
    view.to = span.to;
    view.lines = std::move(lines);
    view.language = language;
    view.fccUnderPercent = 60;
    return view;
}

TEST(HistoryPlot, AFadingYearDrawsAFallingLineInsideThePlot) {
    const QImage page = RenderHistoryPage(ViewOf({FadingYear()}, PlotRange::Year), 1);
    const double left = MeanBlueY(page, kCapacityPlot.left + 2, kCapacityPlot.left + 40);
    const double right = MeanBlueY(page, kCapacityPlot.right - 40, kCapacityPlot.right - 2);
    ASSERT_GT(left, 0);
    ASSERT_GT(right, 0);
    // Lower on the page is less capacity: 100 % to 80 % over a 50..100 % scale or so.
    EXPECT_GT(right - left, 0.25 * kCapacityPlot.Height());
    // Nothing of the line outside the plot: above it, between the plots, left of its axis.
    EXPECT_EQ(CountBluish(page, {kCapacityPlot.left, 62, kCapacityPlot.right, kCapacityPlot.top}),
              0);
    EXPECT_EQ(
        CountBluish(page, {0, kCapacityPlot.top, kCapacityPlot.left, kTemperaturePlot.bottom}), 0);
    EXPECT_EQ(CountBluish(page, {kCapacityPlot.left, kCapacityPlot.bottom, kCapacityPlot.right,
                                 kTemperaturePlot.top - 18}),
              0);
    // The temperature line is drawn too.
    EXPECT_GT(CountBluish(page, kTemperaturePlot), 100);
}

TEST(HistoryPlot, AnEmptyHistoryDrawsNoDataYet) {
    const QImage empty = RenderHistoryPage(ViewOf({}, PlotRange::Day), 1);
    EXPECT_EQ(CountBluish(empty, kCapacityPlot), 0);
    EXPECT_EQ(CountBluish(empty, kTemperaturePlot), 0);
    // The words in the middle of each plot.
    const auto middle = [](const SkinRect& r) {
        const int cx = (r.left + r.right) / 2;
        const int cy = (r.top + r.bottom) / 2;
        return SkinRect{cx - 60, cy - 10, cx + 60, cy + 10};
    };
    EXPECT_GT(CountNotWhite(empty, middle(kCapacityPlot)), 30);
    EXPECT_GT(CountNotWhite(empty, middle(kTemperaturePlot)), 30);
    // A line without rows in the range is no data either.
    PlotLine old = FadingYear();
    old.rows.resize(10);
    const QImage stale = RenderHistoryPage(ViewOf({old}, PlotRange::Day), 1);
    EXPECT_TRUE(testing::SameArea(empty, stale, middle(kCapacityPlot)));
    EXPECT_EQ(HistoryTextsFor(0).noData, QStringLiteral("no data yet"));
}

TEST(HistoryPlot, TheRangeSwitchChangesTheDateAxis) {
    struct Case {
        PlotRange range;
        std::int64_t span;
        QString mark;  // in every label
    };
    const Case cases[] = {{PlotRange::Day, kDay, QStringLiteral(":")},
                          {PlotRange::Month, 30 * kDay, QStringLiteral("-")},
                          {PlotRange::Year, 365 * kDay, QStringLiteral("-")}};
    std::vector<QImage> axes;
    for (const Case& c : cases) {
        const HistoryPlotView view = ViewOf({FadingYear()}, c.range);
        EXPECT_EQ(view.to - view.from, c.span);
        const auto ticks = DateTicks(view.from, view.to);
        ASSERT_GE(ticks.size(), 3u);
        EXPECT_LE(ticks.size(), 8u);
        for (const AxisTick& tick : ticks) {
            EXPECT_TRUE(tick.label.contains(c.mark)) << tick.label.toStdString();
            EXPECT_GE(tick.time, view.from);
            EXPECT_LE(tick.time, view.to);
        }
        axes.push_back(RenderHistoryPage(view, 1).copy(kDateAxis.ToQRect()));
    }
    EXPECT_NE(axes[0], axes[1]);
    EXPECT_NE(axes[1], axes[2]);
    // All spans the rows: a bit more than their year.
    const HistoryPlotView all = ViewOf({FadingYear()}, PlotRange::All);
    EXPECT_GT(all.to - all.from, 365 * kDay);
    EXPECT_LE(all.from, FadingYear().rows.front().time);
    // The chooser marks the chosen range.
    const auto buttons = RangeButtonRects();
    const QImage day = RenderHistoryPage(ViewOf({}, PlotRange::Day), 1);
    const QImage year = RenderHistoryPage(ViewOf({}, PlotRange::Year), 1);
    EXPECT_GT(CountBluish(day, buttons[0]), CountBluish(year, buttons[0]));
    EXPECT_GT(CountBluish(year, buttons[2]), CountBluish(day, buttons[2]));
}

TEST(HistoryPlot, TheSecondLanguageHasItsOwnTexts) {
    const HistoryTexts& en = HistoryTextsFor(0);
    const HistoryTexts& vi = HistoryTextsFor(1);
    const QString english[] = {en.title,        en.capacityAxis, en.temperatureAxis,
                               en.noData,       en.unknown,      en.capacity,
                               en.fadePerMonth, en.ranges[0],    en.ranges[3]};
    const QString second[] = {vi.title,        vi.capacityAxis, vi.temperatureAxis,
                              vi.noData,       vi.unknown,      vi.capacity,
                              vi.fadePerMonth, vi.ranges[0],    vi.ranges[3]};
    for (std::size_t i = 0; i < std::size(english); ++i)
        EXPECT_NE(english[i], second[i]) << english[i].toStdString();
    EXPECT_EQ(vi.ranges[3], QStringLiteral("Tất cả"));
    // Pixels: the tab bar, the chooser, the axis titles and the figures differ; the plots'
    // lines do not.
    const QImage enPage = RenderHistoryPage(ViewOf({FadingYear()}, PlotRange::Year, 0), 1);
    const QImage viPage = RenderHistoryPage(ViewOf({FadingYear()}, PlotRange::Year, 1), 1);
    EXPECT_FALSE(testing::SameArea(enPage, viPage, {257, 0, 364, 30}));
    EXPECT_FALSE(testing::SameArea(enPage, viPage, kRangeChooser));
    EXPECT_FALSE(testing::SameArea(enPage, viPage, kFiguresColumn));
    EXPECT_FALSE(
        testing::SameArea(enPage, viPage, {kCapacityPlot.left, 60, kCapacityPlot.right, 76}));
    EXPECT_EQ(PlotLineName({FadingYear()}, 0, 1), QStringLiteral("Pin A"));
}

TEST(HistoryPlot, UnknownFiguresReadUnknownNeverZero) {
    HealthFigures none;
    for (const auto& [label, value] : FigureTexts(none, 0))
        EXPECT_EQ(value, QStringLiteral("unknown")) << label.toStdString();
    for (const auto& [label, value] : FigureTexts(none, 1))
        EXPECT_EQ(value, QStringLiteral("chưa rõ")) << label.toStdString();
    HealthFigures known;
    known.capacityPercent = 83.24;
    known.fadePer100Cycles = 0.0;
    known.fadePerMonth = 1.5;
    known.crossesFccUnderAt = kNow;
    known.cyclesPerMonth = 12.0;
    known.hoursAbove45C = 0.0;
    const auto texts = FigureTexts(known, 0);
    EXPECT_EQ(texts[0].second, QStringLiteral("83.2 %"));
    EXPECT_EQ(texts[1].second, QStringLiteral("0.00 pts"));
    EXPECT_EQ(texts[2].second, QStringLiteral("1.50 pts"));
    EXPECT_NE(texts[3].second, QStringLiteral("unknown"));
    EXPECT_EQ(texts[5].second, QStringLiteral("0.0 h"));
    known.alreadyUnderFccUnder = true;
    EXPECT_EQ(FigureTexts(known, 0)[3].second, QStringLiteral("already under"));
    // The Vietnamese decimal comma.
    EXPECT_EQ(FigureTexts(known, 1)[0].second, QStringLiteral("83,2 %"));
}

TEST(HistoryPlot, ASwappedPackStartsItsOwnNamedLine) {
    PlotLine first = FadingYear();
    PlotLine second = FadingYear();
    second.line.id = 2;
    for (HistoryRow& row : second.rows) {
        row.lineId = 2;
        row.fullChargeCapacity = {7600, 7600, 7600};
    }
    PlotLine other = FadingYear();
    other.line = {3, PackId::B, "ZAV780", kNow - 10 * kDay, kNow};
    const std::vector<PlotLine> lines{first, other, second};
    EXPECT_EQ(PlotLineName(lines, 0, 0), QStringLiteral("Battery A"));
    EXPECT_EQ(PlotLineName(lines, 1, 0), QStringLiteral("Battery B"));
    EXPECT_EQ(PlotLineName(lines, 2, 0), QStringLiteral("Battery A (2)"));
    EXPECT_NE(SlotColour(PackId::A), SlotColour(PackId::B));
    // The second pack's line is drawn (dashed) besides the first one: more blue in the plot.
    const QImage one = RenderHistoryPage(ViewOf({first}, PlotRange::Year), 1);
    const QImage two = RenderHistoryPage(ViewOf({first, second}, PlotRange::Year), 1);
    EXPECT_GT(CountBluish(two, kCapacityPlot), CountBluish(one, kCapacityPlot) + 100);
}

// --- The page widget over a store on disk ---------------------------------------------------

class HistoryPage : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("tesl-history-page-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        path = (dir / "history.sqlite").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void WriteRows(std::int64_t from, int minutes, double fcc) {
        auto opened = HistoryStore::Open(path, OpenMode::ReadWrite);
        ASSERT_TRUE(opened.store) << opened.problem;
        if (line == 0)
            line = opened.store->AddLine(PackId::A, "ZAV780", from);
        std::vector<HistoryRow> rows;
        for (int m = 0; m < minutes; ++m) {
            HistoryRow row;
            row.lineId = line;
            row.time = from + 60 * m;
            row.fullChargeCapacity = {fcc, fcc, fcc};
            row.temperature = {31, 31, 31};
            row.state = PackState::InUse;
            rows.push_back(row);
        }
        ASSERT_TRUE(opened.store->AppendMinuteRows(rows));
    }

    std::unique_ptr<CHistoryPageDlg> MakePage() {
        return std::make_unique<CHistoryPageDlg>(HistoryPageDependencies{
            path, [] { return 0; }, [] { return 60; }, [this] { return now; }});
    }

    static bool WaitLoads(CHistoryPageDlg& page, int count) {
        return QTest::qWaitFor([&] { return page.LoadsDone() >= count; }, 10000);
    }

    std::filesystem::path dir;
    std::string path;
    std::int64_t line = 0;
    std::int64_t now = kNow;
};

TEST_F(HistoryPage, LoadsTheStoreOffTheGuiThreadAndFollowsTheRange) {
    WriteRows(kNow - 3 * 3600, 120, 7000);
    auto page = MakePage();
    page->show();
    ASSERT_TRUE(WaitLoads(*page, 1));
    ASSERT_EQ(page->View().lines.size(), 1u);
    EXPECT_EQ(page->View().lines[0].rows.size(), 120u);
    EXPECT_EQ(page->View().range, PlotRange::Month);
    EXPECT_EQ(page->View().to, kNow);

    // Keyboard: Left is the day, Home too, End is everything.
    page->setFocus();
    QTest::keyClick(page.get(), Qt::Key_Left);
    EXPECT_EQ(page->Range(), PlotRange::Day);
    ASSERT_TRUE(WaitLoads(*page, 2));
    EXPECT_EQ(page->View().to - page->View().from, kDay);
    // Two hours of a day: the line is some 30 pixels long.
    EXPECT_GT(CountBluish(page->RenderPage(page->size()), kCapacityPlot), 40);
    QTest::keyClick(page.get(), Qt::Key_End);
    EXPECT_EQ(page->Range(), PlotRange::All);
    // The mouse on "Year".
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, RangeButtonRects()[2].ToQRect().center());
    EXPECT_EQ(page->Range(), PlotRange::Year);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->View().to - page->View().from == 365 * kDay; }, 10000));

    // New rows arrive; the next refresh takes them.
    const int before = page->LoadsDone();
    WriteRows(kNow - 3 * 3600 + 120 * 60, 10, 6900);
    now += 60;
    page->Reload();
    ASSERT_TRUE(WaitLoads(*page, before + 1));
    EXPECT_EQ(page->View().lines[0].rows.size(), 130u);
}

TEST_F(HistoryPage, NoDatabaseYetIsNoDataYetAndTheTabsSwitchPages) {
    auto page = MakePage();
    page->show();
    ASSERT_TRUE(WaitLoads(*page, 1));
    EXPECT_TRUE(page->View().lines.empty());
    EXPECT_FALSE(std::filesystem::exists(path));  // read-only: nothing made
    QSignalSpy requested(page.get(), &CHistoryPageDlg::pageRequested);
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(60, 15));
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(200, 15));
    ASSERT_EQ(requested.count(), 2);
    EXPECT_EQ(requested[0][0].toInt(), kBatteryPage);
    EXPECT_EQ(requested[1][0].toInt(), kRemotePage);
}

TEST_F(HistoryPage, TheCommandLinePlotWritesAPictureOrSaysWhyNot) {
    WriteRows(kNow - 3 * 3600, 120, 7000);
    auto opened = HistoryStore::Open(path, OpenMode::ReadOnly);
    ASSERT_TRUE(opened.store);
    const auto lines = opened.store->Lines();
    const std::vector<std::vector<HistoryRow>> rows{opened.store->FinestRows(lines[0].id)};
    const std::string file = (dir / "plot.png").string();
    std::string problem;
    ASSERT_TRUE(PlotLinesToFile(lines, rows, 60, 0, kNow, file, &problem)) << problem;
    const QImage plot(QString::fromStdString(file));
    ASSERT_FALSE(plot.isNull());
    EXPECT_EQ(plot.size(), QSize(634, 450));
    EXPECT_GT(CountBluish(plot, kCapacityPlot), 20);
    EXPECT_FALSE(
        PlotLinesToFile(lines, rows, 60, 0, kNow, (dir / "no/such/plot.png").string(), &problem));
    EXPECT_NE(problem.find("cannot write"), std::string::npos) << problem;
}

#ifdef TESL_BINARY
// Runs `tesl ARGS` through the shell with the test's home; its exit status and both outputs.
int RunTesl(const std::string& args, std::string* output) {
    const std::string command = std::string(TESL_BINARY) + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HistoryPage, TeslHistoryPlotWritesThePictureAndNamesAnUnwritablePath) {
    // The command line plots up to the real now: the rows end there.
    const std::int64_t realNow = std::time(nullptr);
    WriteRows(realNow - 3 * 3600, 120, 7000);
    const std::string file = (dir / "plot.png").string();
    std::string output;
    ASSERT_EQ(
        RunTesl("--history --pack A --since 2026-12-01 --plot '" + file + "' --file '" + path + "'",
                &output),
        0)
        << output;
    const QImage plot(QString::fromStdString(file));
    ASSERT_EQ(plot.size(), QSize(634, 450)) << output;
    EXPECT_GT(CountBluish(plot, kCapacityPlot), 20);
    // Another slot has no line: the picture says "no data yet".
    const std::string none = (dir / "none.png").string();
    output.clear();
    ASSERT_EQ(RunTesl("--history --pack C --plot '" + none + "' --file '" + path + "'", &output), 0)
        << output;
    EXPECT_EQ(CountBluish(QImage(QString::fromStdString(none)), kCapacityPlot), 0);
    output.clear();
    const std::string unwritable = (dir / "no/such/folder/plot.png").string();
    EXPECT_EQ(RunTesl("--history --plot '" + unwritable + "' --file '" + path + "'", &output), 1);
    EXPECT_NE(output.find(unwritable), std::string::npos) << output;
    EXPECT_NE(output.find("cannot write"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(unwritable));
}
#endif

}  // namespace
}  // namespace tesl
