// The History page's pure render step: the pack lines' rows and health figures in, the whole
// 634 x 450 page out, with no window system (Qt Gui only, so that `tesl --history --plot` draws
// the same picture as the desktop's History tab).
//
// Layout (page pixels): the tab bar (y 0 to 30, History active) or, for a file, a title; the
// range chooser "Day" "Month" "Year" "All" (RangeButtonRects); the capacity plot (percent of the
// nominal 7800 mAh, the iFCCUnder limit dashed) over the temperature plot (degrees C, 45 dashed)
// in kCapacityPlot and kTemperaturePlot with one shared date axis under the temperature plot;
// the health figures of each pack line in the column right of the plots (kFiguresColumn). One
// line per pack line: slot A blue, B green, C orange; a later line of the same slot (another
// pack swapped in) is drawn dashed, then dotted, and named "Battery A (2)". A figure the
// history does not support reads "unknown", never 0. Without rows: "no data yet" in the plots.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "manager/history/history_types.h"
#include "manager/skin/skin_rect.h"

namespace tesl::history {

enum class PlotRange : std::uint8_t { Day = 0, Month = 1, Year = 2, All = 3 };
inline constexpr std::array<PlotRange, 4> kPlotRanges{PlotRange::Day, PlotRange::Month,
                                                      PlotRange::Year, PlotRange::All};

// One pack line as the page draws it.
struct PlotLine {
    PackLine line;
    std::vector<HistoryRow> rows;  // oldest first, any mix of resolutions
    HealthFigures health;
};

struct HistoryPlotView {
    std::vector<PlotLine> lines;  // oldest line first
    PlotRange range = PlotRange::Month;
    // The time axis [from, to), seconds since 1970 (PlotSpan gives it for a range).
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int32_t language = 0;         // "iLanguage": 0 English, else the second language
    std::int32_t fccUnderPercent = 0;  // "iFCCUnder"; 0 draws no limit line
    bool tabs = true;                  // the tab bar and the range chooser; false: a title
    int focusedRange = -1;             // the range button with the keyboard focus, or -1
};

// The time axis of a range ending at `now`: the last day, 30 days, 365 days, or everything
// the lines hold (their first row to `now`, two minutes at least).
struct TimeSpan {
    std::int64_t from = 0;
    std::int64_t to = 0;
};
TimeSpan PlotSpan(PlotRange range, std::int64_t now, const std::vector<PlotLine>& lines);

// The page's texts in one language.
struct HistoryTexts {
    QString title;  // "Pack health history"
    std::array<QString, 4> ranges;
    QString capacityAxis;
    QString temperatureAxis;
    QString noData;  // "no data yet"
    QString unknown;
    QString capacity;
    QString fadePer100Cycles;
    QString fadePerMonth;
    QString crossesLimit;
    QString alreadyUnder;
    QString cyclesPerMonth;
    QString hoursHot;
    QString percentUnit;
    QString pointsUnit;
    QString hoursUnit;
    QString morePacks;  // "+%1 more"
};
const HistoryTexts& HistoryTextsFor(std::int32_t language);

// The six health figures of a line as the page writes them, in the order "Capacity",
// "Fade / 100 cycles", "Fade / month", "Under limit on", "Cycles / month", "Hours above 45 °C"
// (labels and values); an unknown figure is the language's "unknown".
std::array<std::pair<QString, QString>, 6> FigureTexts(const HealthFigures& health,
                                                       std::int32_t language);

// The name of a pack line: "Battery A", a later line of the slot "Battery A (2)".
QString PlotLineName(const std::vector<PlotLine>& lines, std::size_t index, std::int32_t language);
// The colour of the slot's lines.
QColor SlotColour(PackId slot);

// The page's areas.
inline constexpr SkinRect kRangeChooser{12, 38, 252, 60};
std::array<SkinRect, 4> RangeButtonRects();
inline constexpr SkinRect kCapacityPlot{60, 78, 426, 226};
inline constexpr SkinRect kTemperaturePlot{60, 246, 426, 374};
inline constexpr SkinRect kDateAxis{60, 378, 426, 394};
inline constexpr SkinRect kFiguresColumn{440, 38, 626, 444};

// The value ranges of the plots for the view's rows (nice round bounds).
struct ValueScale {
    double low = 0;
    double high = 100;
};
ValueScale CapacityScale(const HistoryPlotView& view);
ValueScale TemperatureScale(const HistoryPlotView& view);

// The date axis' ticks: times and their labels.
struct AxisTick {
    std::int64_t time = 0;
    QString label;
};
std::vector<AxisTick> DateTicks(std::int64_t from, std::int64_t to);

// `devicePixelRatio` 0 renders at the application's (manager/skin/skin_paint.h).
QImage RenderHistoryPage(const HistoryPlotView& view, qreal devicePixelRatio = 0);

// Writes the page as a PNG file; false with the reason (the file is not left half written).
bool WriteHistoryPlot(const HistoryPlotView& view, const std::string& file, std::string* problem);

// What `tesl --history --plot FILE.png` draws: the given lines over all their rows up to `now`
// (range All, a title in place of the tabs), their health figures computed from those rows.
// Makes an offscreen Qt Gui application when the program has none (the command line).
bool PlotLinesToFile(const std::vector<PackLine>& lines,
                     const std::vector<std::vector<HistoryRow>>& rows, std::int32_t fccUnderPercent,
                     std::int32_t language, std::int64_t now, const std::string& file,
                     std::string* problem);

}  // namespace tesl::history
