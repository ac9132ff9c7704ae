/*
 * Draws the battery history as one page, a capacity plot and a temperature plot on a common time
 * axis with a column of health figures beside them, and can save it as a PNG. A HistoryPlotView
 * carries all the input: the lines with their rows, the time span, the language and the limit.
 * RenderHistoryPage derives the date ticks and one value scale per plot from it, then hands the
 * same scale to frame, limit line and series, so that they map values alike. PlotLinesToFile
 * builds such a view from stored rows and passes it to WriteHistoryPlot. Rows must come oldest
 * first.
 */
#include "manager/history/view/history_plot.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <limits>

#include "manager/history/health_figures.h"
#include "manager/skin/artwork/skin_artwork.h"
#include "manager/skin/artwork/skin_texts.h"
#include "manager/skin/skin_paint.h"
#include "manager/skin/skin_palette.h"

namespace tesl::history {
namespace {

using namespace tesl::palette;

constexpr std::int64_t kDay = 86400;
// A pause longer than this between two rows of a resolution breaks the line.
constexpr std::int64_t kMinuteGap = 2 * 3600;
constexpr std::int64_t kHourlyGap = 6 * 3600;
constexpr std::int64_t kDailyGap = 3 * kDay;
// Compared with the whole number of steps in a span, so up to seven ticks can appear: six full
// steps have seven ends.
constexpr int kMaxTicks = 6;
constexpr std::int64_t kMinAllSpan = 120;
const QColor kFocusRing{0x1F, 0x6F, 0xD0};
// One block is 34 pixels of name lines and six figure rows of 14, 118 in all, which leaves 6
// before the next block. Another figure row needs a larger height here.
constexpr int kFigureBlockHeight = 124;
constexpr int kFigureRowHeight = 14;

// The strings are matched to the fields by position. Two swapped entries would still compile, so
// both language tables must keep the same order. The %1 of the last entry takes the number of
// lines that found no room in the figures column.
const HistoryTexts kEnglish{
    QStringLiteral("Pack health history"),
    {QStringLiteral("Day"), QStringLiteral("Month"), QStringLiteral("Year"), QStringLiteral("All")},
    QStringLiteral("Capacity (% of 7800 mAh)"),
    QStringLiteral("Temperature (\u00B0C)"),
    QStringLiteral("no data yet"),
    QStringLiteral("unknown"),
    QStringLiteral("Capacity"),
    QStringLiteral("Fade / 100 cycles"),
    QStringLiteral("Fade / month"),
    QStringLiteral("Under limit on"),
    QStringLiteral("already under"),
    QStringLiteral("Cycles / month"),
    QStringLiteral("Hours above 45 \u00B0C"),
    QStringLiteral("%"),
    QStringLiteral("pts"),
    QStringLiteral("h"),
    QStringLiteral("+%1 more"),
};

const HistoryTexts kVietnamese{
    QStringLiteral("Lịch sử sức khỏe pin"),
    {QStringLiteral("Ngày"), QStringLiteral("Tháng"), QStringLiteral("Năm"),
     QStringLiteral("Tất cả")},
    QStringLiteral("Dung lượng (% của 7800 mAh)"),
    QStringLiteral("Nhiệt độ (\u00B0C)"),
    QStringLiteral("chưa có dữ liệu"),
    QStringLiteral("chưa rõ"),
    QStringLiteral("Dung lượng"),
    QStringLiteral("Giảm / 100 chu kỳ"),
    QStringLiteral("Giảm / tháng"),
    QStringLiteral("Dưới ngưỡng vào"),
    QStringLiteral("đã dưới ngưỡng"),
    QStringLiteral("Chu kỳ / tháng"),
    QStringLiteral("Số giờ trên 45 \u00B0C"),
    QStringLiteral("%"),
    QStringLiteral("điểm"),
    QStringLiteral("giờ"),
    QStringLiteral("+%1 pin khác"),
};

// Language 0 is English and every other value Vietnamese, the same split as in HistoryTextsFor, so
// that number format and words agree.
QLocale LocaleFor(std::int32_t language) {
    return language == 0 ? QLocale(QLocale::English, QLocale::UnitedStates)
                         : QLocale(QLocale::Vietnamese, QLocale::Vietnam);
}

QFont Font(int line, bool bold) {
    return SkinFont(QStringLiteral("Arial"), line, bold);
}

// The limit depends on the row's own resolution because aggregates are naturally further apart:
// daily rows lie 86400 seconds from each other and would all be cut from one another by the limit
// for minute rows.
std::int64_t GapLimit(Resolution resolution) {
    switch (resolution) {
        case Resolution::Minute:
            return kMinuteGap;
        case Resolution::Hourly:
            return kHourlyGap;
        case Resolution::Daily:
            break;
    }
    return kDailyGap;
}

// The middle of what a row stands for.
double RowTime(const HistoryRow& row) {
    switch (row.resolution) {
        case Resolution::Minute:
            return static_cast<double>(row.time);
        case Resolution::Hourly:
            // An aggregate is stored under its start. An hourly row at 7200 covers 7200 to 10800
            // and is placed at 9000; without the shift it would be drawn half an hour early.
            return static_cast<double>(row.time) + 1800.0;
        case Resolution::Daily:
            break;
    }
    return static_cast<double>(row.time) + 43200.0;
}

// A mean of zero counts as no reading. Such rows are left out of both the scale and the line, else
// one of them would pull the capacity axis down to 0.
bool HasCapacity(const HistoryRow& row) {
    return row.fullChargeCapacity.mean > 0;
}

// With the nominal 7800 mAh, a mean of 6240 gives 80. A pack that holds more than the nominal
// capacity gives over 100, which CapacityScale makes room for.
double CapacityOf(const HistoryRow& row) {
    return 100.0 * row.fullChargeCapacity.mean / kNominalCapacityMah;
}

double TemperatureOf(const HistoryRow& row) {
    return row.temperature.mean;
}

// Tests the drawn time, not the stored one: a daily row that starts before the span still belongs
// to it when its noon lies inside. The end is exclusive. Scale, series and the no-data check share
// this test, so a row that is drawn has also been counted in the scale.
bool InSpan(const HistoryPlotView& view, const HistoryRow& row) {
    const double t = RowTime(row);
    return t >= static_cast<double>(view.from) && t < static_cast<double>(view.to);
}

// The index of a line among the lines of its slot (0 for the first).
int IndexInSlot(const std::vector<PlotLine>& lines, std::size_t index) {
    // Counts the earlier lines with the same slot: slots A, B, A, A give 0, 0, 1, 2. The index
    // must be a valid one, as lines[index] is read without a check.
    int n = 0;
    for (std::size_t i = 0; i < index && i < lines.size(); ++i) {
        if (lines[i].line.slot == lines[index].line.slot)
            ++n;
    }
    return n;
}

// The colour tells the slot and the style tells the lines of one slot apart. Styles repeat after
// three, so a slot's fourth line is solid again.
Qt::PenStyle StyleOf(int indexInSlot) {
    switch (indexInSlot % 3) {
        case 0:
            return Qt::SolidLine;
        case 1:
            return Qt::DashLine;
        default:
            break;
    }
    return Qt::DotLine;
}

// Both the plotted line and its sample in the figures column take their pen from here, which keeps
// the sample true to the plot. The flat cap matters for the dashes: other caps lengthen each dash
// and eat into the gaps.
QPen LinePen(const std::vector<PlotLine>& lines, std::size_t index, qreal width) {
    QPen pen(SlotColour(lines[index].line.slot), width);
    pen.setStyle(StyleOf(IndexInSlot(lines, index)));
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A nice step for about `count` divisions of `span`: 1, 2 or 5 times a power of ten.
double NiceStep(double span, int count) {
    // The span must be above zero, because the logarithm needs it and the grid loop would never
    // advance with a step of 0. The scales passed in are at least 20 wide. A span of 30 in 5
    // divisions gives raw 6 and power 1; 1, 2 and 5 are too small, so the step is 10.
    const double raw = span / std::max(count, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw)
            return m * power;
    }
    // The last factor of the loop normally suffices, since raw lies below ten times the power;
    // this catches a rounding error in the logarithm.
    return 10.0 * power;
}

// Bounds rounded out to `round`, at least `minSpan` wide, holding `must` when given.
ValueScale RoundScale(double low, double high, double round, double minSpan) {
    ValueScale scale{std::floor(low / round) * round, std::ceil(high / round) * round};
    // Rounding alone can leave too narrow a scale. Values from 100 to 101 round to 100 and 110;
    // the middle is 105, 95 is floored to 90, and the result is 90 to 110. The upper bound is
    // counted from the lower one, so both stay multiples of the rounding as long as minSpan is
    // one.
    if (scale.high - scale.low < minSpan) {
        const double middle = (scale.low + scale.high) / 2.0;
        scale.low = std::floor((middle - minSpan / 2.0) / round) * round;
        scale.high = scale.low + minSpan;
    }
    return scale;
}

// Takes the bounds over all lines together, so that every line of a plot shares one scale. The
// first usable value sets both bounds, which keeps the callers' starting zeros out of the result.
// When it returns false, low and high are untouched and the caller falls back to a fixed scale.
template <class Value>
bool ValueBounds(const HistoryPlotView& view, Value value, bool capacity, double* low,
                 double* high) {
    bool any = false;
    for (const PlotLine& line : view.lines) {
        for (const HistoryRow& row : line.rows) {
            if (!InSpan(view, row) || (capacity && !HasCapacity(row)))
                continue;
            const double v = value(row);
            // A NaN taken as the first value would stay for good, because no comparison with it is
            // true.
            if (!std::isfinite(v))
                continue;
            *low = any ? std::min(*low, v) : v;
            *high = any ? std::max(*high, v) : v;
            any = true;
        }
    }
    return any;
}

// Maps the span's start to the left edge and its end to the right edge. A span of zero counts as
// one second to avoid a division by zero. Times outside the span give positions outside the area;
// nothing is clamped here.
double XOf(const HistoryPlotView& view, const SkinRect& area, double t) {
    const double span = static_cast<double>(std::max<std::int64_t>(view.to - view.from, 1));
    return area.left + (t - static_cast<double>(view.from)) * area.Width() / span;
}

// Page coordinates grow downwards, so the value is measured up from the bottom edge: on a scale of
// 90 to 110 a value of 100 lands halfway.
double YOf(const ValueScale& scale, const SkinRect& area, double v) {
    const double span = std::max(scale.high - scale.low, 1e-9);
    return area.bottom - (v - scale.low) * area.Height() / span;
}

// The width is measured with the painter's current font, so the font has to be set before the
// call.
void DrawTextRight(QPainter& p, int right, int y, const QString& text) {
    const QFontMetrics metrics(p.font(), p.device());
    DrawTextAt(p, right - metrics.horizontalAdvance(text), y, TextAlign::Left, text);
}

// The frame, the value grid and its labels of one plot.
void DrawPlotFrame(QPainter& p, const SkinRect& area, const ValueScale& scale, const QString& title,
                   const std::vector<AxisTick>& ticks, const HistoryPlotView& view,
                   const QLocale& locale) {
    p.fillRect(area.ToQRect(), kWhite);
    p.setFont(Font(14, true));
    p.setPen(kInk);
    DrawTextAt(p, area.left, area.top - 17, TextAlign::Left, title);
    const double step = NiceStep(scale.high - scale.low, 5);
    p.setFont(Font(12, false));
    // Starts at the first multiple of the step inside the scale: 20 to 50 has step 10 and gets
    // lines at 20, 30, 40 and 50. The small tolerance keeps the top line when repeated adding has
    // drifted a little above the bound.
    for (double v = std::ceil(scale.low / step) * step; v <= scale.high + 1e-9; v += step) {
        const int y = static_cast<int>(std::lround(YOf(scale, area, v)));
        p.fillRect(QRect(area.left, y, area.Width(), 1), kLine);
        p.setPen(kGrey);
        DrawTextRight(p, area.left - 5, y - 6, locale.toString(v, 'f', step < 1 ? 1 : 0));
    }
    for (const AxisTick& tick : ticks) {
        const int x =
            static_cast<int>(std::lround(XOf(view, area, static_cast<double>(tick.time))));
        // A tick on the left or right edge would only coincide with the frame, so it gets no grid
        // line.
        if (x > area.left && x < area.right)
            p.fillRect(QRect(x, area.top, 1, area.Height()), kPanel.darker(103));
    }
    p.setPen(QPen(kLine, 1));
    p.setBrush(Qt::NoBrush);
    // An outline drawn with a one-pixel pen reaches one pixel beyond the rectangle's width and
    // height, hence the - 1. It comes after the grid so that the frame stays whole where grid
    // lines meet it.
    p.drawRect(QRect(area.left, area.top, area.Width() - 1, area.Height() - 1));
}

void DrawLimit(QPainter& p, const SkinRect& area, const ValueScale& scale, double value,
               const QColor& colour, const QString& label) {
    // A limit on or beyond the scale's edge is not drawn, since it would cover the frame or leave
    // the plot. This happens to the 45 degree line when all readings are so hot that the scale
    // starts at 50.
    if (value <= scale.low || value >= scale.high)
        return;
    const double y = YOf(scale, area, value);
    p.save();
    // Without this a one-pixel line at a fractional height would blur over two pixel rows.
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(colour, 1, Qt::DashLine);
    p.setPen(pen);
    p.drawLine(QPointF(area.left + 1, y), QPointF(area.right - 2, y));
    p.setFont(Font(12, false));
    p.setPen(colour);
    DrawTextRight(p, area.right - 4, static_cast<int>(y) - 14, label);
    p.restore();
}

// The line of one pack line: at most one point per page pixel column (the mean of the rows
// that fall into it), broken at pauses in the recording.
template <class Value>
void DrawSeries(QPainter& p, const HistoryPlotView& view, std::size_t index, const SkinRect& area,
                const ValueScale& scale, Value value, bool capacity) {
    const PlotLine& line = view.lines[index];
    std::vector<std::vector<QPointF>> pieces;
    std::vector<QPointF> piece;
    int column = std::numeric_limits<int>::min();
    double sum = 0;
    int count = 0;
    double lastTime = 0;
    bool haveLast = false;
    // Closes the current pixel column by adding its mean as one point at the column's centre. It
    // adds nothing when no value was gathered, so it can be called before the first row. The
    // caller sets the next column.
    auto flush = [&] {
        if (count > 0)
            piece.emplace_back(column + 0.5, YOf(scale, area, sum / count));
        sum = 0;
        count = 0;
    };
    for (const HistoryRow& row : line.rows) {
        if (!InSpan(view, row) || (capacity && !HasCapacity(row)))
            continue;
        const double v = value(row);
        if (!std::isfinite(v))
            continue;
        const double t = RowTime(row);
        // The pause is measured between drawn rows and judged by the later row's resolution:
        // hourly rows seven hours apart are separated, those six hours apart stay joined. The
        // flush has to come before the piece is stored, or the last mean before the pause would
        // begin the next piece.
        if (haveLast && t - lastTime > static_cast<double>(GapLimit(row.resolution))) {
            flush();
            pieces.push_back(std::move(piece));
            // A moved-from vector has no guaranteed content, so it is emptied before it is used
            // again.
            piece.clear();
            column = std::numeric_limits<int>::min();
        }
        const int x = static_cast<int>(std::floor(XOf(view, area, t)));
        if (x != column) {
            flush();
            column = x;
        }
        sum += v;
        ++count;
        // Rows skipped above do not move this time on. A long run of rows without a capacity
        // therefore breaks the capacity line just as a pause in the recording does.
        lastTime = t;
        haveLast = true;
    }
    // Columns are otherwise closed by the row that follows them, and the last one has none.
    flush();
    pieces.push_back(std::move(piece));

    p.save();
    // Keeps the two-pixel line off the frame, one pixel in on each side.
    p.setClipRect(area.ToQRect().adjusted(1, 1, -1, -1));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(LinePen(view.lines, index, 2));
    p.setBrush(Qt::NoBrush);
    for (const auto& points : pieces) {
        // A single point makes no line, so a lone reading between two pauses is shown as a small
        // dot. An empty piece draws nothing.
        if (points.size() == 1) {
            p.setBrush(SlotColour(line.line.slot));
            p.drawEllipse(points.front(), 1.5, 1.5);
            p.setBrush(Qt::NoBrush);
        } else if (points.size() > 1) {
            p.drawPolyline(points.data(), static_cast<int>(points.size()));
        }
    }
    p.restore();
}

void DrawNoData(QPainter& p, const SkinRect& area, const QString& text) {
    p.setFont(Font(16, false));
    p.setPen(kGreyMid);
    const QFontMetrics metrics(p.font(), p.device());
    DrawTextAt(p, (area.left + area.right) / 2, (area.top + area.bottom) / 2 - metrics.height() / 2,
               TextAlign::Center, text);
}

void DrawDateAxis(QPainter& p, const HistoryPlotView& view, const std::vector<AxisTick>& ticks) {
    p.setFont(Font(12, false));
    p.setPen(kGrey);
    const QFontMetrics metrics(p.font(), p.device());
    int lastRight = std::numeric_limits<int>::min();
    for (const AxisTick& tick : ticks) {
        const double x = XOf(view, kDateAxis, static_cast<double>(tick.time));
        const int width = metrics.horizontalAdvance(tick.label);
        // Labels are centred on their tick, but those at the ends are pushed inwards; they may
        // stick out by 20 pixels on the left and 10 on the right. The clamp requires that a label
        // is no wider than the axis and these margins together.
        const int left = std::clamp(static_cast<int>(std::lround(x)) - width / 2,
                                    kDateAxis.left - 20, kDateAxis.right + 10 - width);
        // A label that would come within 4 pixels of the previous one is dropped along with its
        // small mark, while its grid line in the plots stays. This relies on the ticks being in
        // ascending order.
        if (left <= lastRight + 4)
            continue;
        p.fillRect(QRect(static_cast<int>(std::lround(x)), kTemperaturePlot.bottom, 1, 3), kGrey);
        DrawTextAt(p, left, kDateAxis.top, TextAlign::Left, tick.label);
        lastRight = left + width;
    }
}

void DrawRangeChooser(QPainter& p, const HistoryPlotView& view, const HistoryTexts& texts) {
    const auto rects = RangeButtonRects();
    p.setFont(Font(14, true));
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const QRect r = rects[i].ToQRect();
        // The numeric value of the range is the index of its button and its text, so the enum, the
        // rectangles and the range texts must keep the same order.
        const bool active = static_cast<std::size_t>(view.range) == i;
        p.fillRect(r, active ? kBlue : kBlueLight);
        p.setPen(active ? kWhite : kInk);
        const QFontMetrics metrics(p.font(), p.device());
        // QRect counts its last pixel as its right edge, so the centre of an even width comes out
        // one pixel short: left 0 and width 60 give 29, and the + 1 makes it 30.
        DrawTextAt(p, r.center().x() + 1, r.top() + (r.height() - metrics.height()) / 2,
                   TextAlign::Center, texts.ranges[i]);
    }
    p.setPen(QPen(kLine, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(kRangeChooser.left, kRangeChooser.top, kRangeChooser.Width() - 1,
                     kRangeChooser.Height() - 1));
    // A focusedRange outside the buttons, such as a negative one, means that none has the focus.
    if (view.focusedRange >= 0 && view.focusedRange < static_cast<int>(rects.size())) {
        const QRect r = rects[static_cast<std::size_t>(view.focusedRange)].ToQRect();
        // The same focus ring as the skinned controls of the other windows.
        p.setPen(QPen(kFocusRing, 2));
        p.drawRect(QRectF(r).adjusted(2, 2, -2, -2));
    }
}

void DrawTitle(QPainter& p, const HistoryPlotView& view, const HistoryTexts& texts) {
    p.setFont(Font(18, true));
    p.setPen(kInk);
    DrawTextAt(p, 12, 8, TextAlign::Left, texts.title);
    p.setFont(Font(14, false));
    p.setPen(kGrey);
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm");
    // Stored times are UTC seconds; this conversion shows them in local time, as DateTicks does,
    // so the title and the axis agree.
    const QString span = QDateTime::fromSecsSinceEpoch(view.from).toString(format) +
                         QStringLiteral(" \u2013 ") +
                         QDateTime::fromSecsSinceEpoch(view.to).toString(format);
    DrawTextAt(p, 12, 40, TextAlign::Left, span);
}

// A missing or non-finite value becomes the text for unknown instead of a number. The locale sets
// the decimal sign: 12.5 reads 12.5 in English and 12,5 in Vietnamese.
QString Figure(const std::optional<double>& value, int decimals, const QString& unit,
               const HistoryTexts& texts, const QLocale& locale) {
    if (!value || !std::isfinite(*value))
        return texts.unknown;
    QString text = locale.toString(*value, 'f', decimals);
    if (!unit.isEmpty())
        text += QLatin1Char(' ') + unit;
    return text;
}

QString CrossingFigure(const HealthFigures& health, const HistoryTexts& texts) {
    // Has to be asked first: for a line already under the limit the crossing time is that of its
    // latest row, and printing it would look like a forecast.
    if (health.alreadyUnderFccUnder)
        return texts.alreadyUnder;
    if (!health.crossesFccUnderAt)
        return texts.unknown;
    return QDateTime::fromSecsSinceEpoch(*health.crossesFccUnderAt)
        .date()
        .toString(QStringLiteral("yyyy-MM-dd"));
}

void DrawFigureBlock(QPainter& p, const HistoryPlotView& view, std::size_t index, int top,
                     const HistoryTexts& texts) {
    const PlotLine& line = view.lines[index];
    const SkinRect& c = kFiguresColumn;
    // The line's sample, then its name and the EC's name of the pack.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(LinePen(view.lines, index, 3));
    p.drawLine(QPointF(c.left + 10, top + 10), QPointF(c.left + 34, top + 10));
    p.restore();
    p.setFont(Font(16, true));
    p.setPen(kInk);
    DrawTextAt(p, c.left + 40, top + 2, TextAlign::Left,
               PlotLineName(view.lines, index, view.language));
    p.setFont(Font(12, false));
    p.setPen(kGreyMid.darker(120));
    const QFontMetrics small(p.font(), p.device());
    // The width left for the name is the column's less the indent of 40 and a right margin of 10;
    // a longer name ends in an ellipsis.
    DrawTextAt(
        p, c.left + 40, top + 19, TextAlign::Left,
        small.elidedText(QString::fromStdString(line.line.ecName), Qt::ElideRight, c.Width() - 50));

    const auto rows = FigureTexts(line.health, view.language);
    int y = top + 34;
    for (const auto& [label, value] : rows) {
        p.setPen(kGrey);
        DrawTextAt(p, c.left + 10, y, TextAlign::Left, label);
        // Recognises a missing figure by its text. This works because FigureTexts picks its words
        // by view.language, so the texts passed in must be those of the same language.
        p.setPen(value == texts.unknown ? kGreyMid : kInk);
        DrawTextRight(p, c.right - 10, y, value);
        y += kFigureRowHeight;
    }
}

void DrawFigures(QPainter& p, const HistoryPlotView& view, const HistoryTexts& texts) {
    const SkinRect& c = kFiguresColumn;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kLine, 1));
    p.setBrush(kPanel);
    p.drawRoundedRect(QRectF(c.left + 0.5, c.top + 0.5, c.Width() - 1, c.Height() - 1), 6, 6);
    p.restore();
    // The newest lines first, as many as the column holds.
    std::vector<std::size_t> order(view.lines.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Ranks the lines by when they were last seen, which decides who gets a block when there are
    // too many. The stable sort keeps lines with equal times in the view's order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return view.lines[a].line.lastSeen > view.lines[b].line.lastSeen;
    });
    const std::size_t fits = static_cast<std::size_t>((c.Height() - 24) / kFigureBlockHeight);
    const std::size_t shown = std::min(order.size(), fits);
    std::vector<std::size_t> chosen(order.begin(), order.begin() + static_cast<long>(shown));
    // Back to the view's order for drawing. With last-seen times 10, 30, 40 and room for two, the
    // ranking picks indices 2 and 1, and the blocks then appear as 1, 2.
    std::sort(chosen.begin(), chosen.end());
    int top = c.top + 8;
    for (const std::size_t index : chosen) {
        if (top != c.top + 8)
            p.fillRect(QRect(c.left + 10, top - 4, c.Width() - 20, 1), kLine);
        DrawFigureBlock(p, view, index, top, texts);
        top += kFigureBlockHeight;
    }
    if (order.size() > shown) {
        p.setFont(Font(12, false));
        p.setPen(kGrey);
        DrawTextAt(p, c.left + 10, c.bottom - 20, TextAlign::Left,
                   texts.morePacks.arg(static_cast<int>(order.size() - shown)));
    }
}

// Any row counts, even one without a capacity, so the no-data text appears on both plots or on
// neither.
bool AnyRowInSpan(const HistoryPlotView& view) {
    for (const PlotLine& line : view.lines) {
        for (const HistoryRow& row : line.rows) {
            if (InSpan(view, row))
                return true;
        }
    }
    return false;
}

}  // namespace

const HistoryTexts& HistoryTextsFor(std::int32_t language) {
    return language == 0 ? kEnglish : kVietnamese;
}

// Month and Year are fixed lengths of 30 and 365 days that end now, not calendar periods.
TimeSpan PlotSpan(PlotRange range, std::int64_t now, const std::vector<PlotLine>& lines) {
    switch (range) {
        case PlotRange::Day:
            return {now - kDay, now};
        case PlotRange::Month:
            return {now - 30 * kDay, now};
        case PlotRange::Year:
            return {now - 365 * kDay, now};
        case PlotRange::All:
            break;
    }
    // Starting from now covers the case without rows. Only the first row of each line is looked
    // at, which is enough because rows are oldest first.
    std::int64_t first = now;
    for (const PlotLine& line : lines) {
        if (!line.rows.empty())
            first = std::min(first, line.rows.front().time);
    }
    // At least two minutes, and a little room before the first row.
    const std::int64_t span = std::max<std::int64_t>(now - first, kMinAllSpan);
    // The extra room is a fiftieth of the span: 100 days of history start the plot 102 days back.
    // With no rows at all the span is 120 seconds and the plot starts 122 seconds before now.
    return {now - span - span / 50, now};
}

std::array<std::pair<QString, QString>, 6> FigureTexts(const HealthFigures& h,
                                                       std::int32_t language) {
    const HistoryTexts& texts = HistoryTextsFor(language);
    const QLocale locale = LocaleFor(language);
    return {{
        {texts.capacity, Figure(h.capacityPercent, 1, texts.percentUnit, texts, locale)},
        {texts.fadePer100Cycles, Figure(h.fadePer100Cycles, 2, texts.pointsUnit, texts, locale)},
        {texts.fadePerMonth, Figure(h.fadePerMonth, 2, texts.pointsUnit, texts, locale)},
        {texts.crossesLimit, CrossingFigure(h, texts)},
        {texts.cyclesPerMonth, Figure(h.cyclesPerMonth, 1, QString(), texts, locale)},
        {texts.hoursHot, Figure(h.hoursAbove45C, 1, texts.hoursUnit, texts, locale)},
    }};
}

// The first line of a slot bears the plain heading and later ones a number: for slots A, B, A the
// third line gets the heading of A with (2). An index past the end gives an empty name.
QString PlotLineName(const std::vector<PlotLine>& lines, std::size_t index, std::int32_t language) {
    if (index >= lines.size())
        return {};
    const auto& headings = artwork::TextsForLanguage(language).packHeadings;
    const auto slot = static_cast<std::size_t>(lines[index].line.slot);
    QString name = headings[std::min<std::size_t>(slot, headings.size() - 1)];
    const int n = IndexInSlot(lines, index);
    if (n > 0)
        name += QStringLiteral(" (%1)").arg(n + 1);
    return name;
}

QColor SlotColour(PackId slot) {
    switch (slot) {
        case PackId::A:
            return kBlue;
        case PackId::B:
            return kGreen;
        case PackId::C:
            break;
    }
    return kOrange;
}

std::array<SkinRect, 4> RangeButtonRects() {
    std::array<SkinRect, 4> rects{};
    // Whole pixels only: when the width does not divide by four, the rest stays at the right end
    // and belongs to no button. Each button's right edge is the next one's left edge.
    const int width = kRangeChooser.Width() / 4;
    for (int i = 0; i < 4; ++i) {
        rects[static_cast<std::size_t>(i)] = {kRangeChooser.left + i * width, kRangeChooser.top,
                                              kRangeChooser.left + (i + 1) * width,
                                              kRangeChooser.bottom};
    }
    return rects;
}

ValueScale CapacityScale(const HistoryPlotView& view) {
    double low = 0;
    double high = 0;
    if (!ValueBounds(view, CapacityOf, true, &low, &high))
        return {0, 100};
    low = std::min(low, 100.0);
    // Room above a new pack's 100 %, which would sit on the frame.
    high = std::max(high, 100.0) + 1.0;
    if (view.fccUnderPercent > 0 && view.fccUnderPercent < 100)
        low = std::min(low, view.fccUnderPercent - 5.0);  // the limit line stays in view
    // Readings from 83 to 97 with a limit of 80 arrive here as 75 and 101 and give a scale of 70
    // to 110.
    return RoundScale(low, high, 10, 20);
}

ValueScale TemperatureScale(const HistoryPlotView& view) {
    double low = 0;
    double high = 0;
    if (!ValueBounds(view, TemperatureOf, false, &low, &high))
        return {20, 50};
    // Raises the upper bound to at least 46, which rounds up to 50, so the 45 degree line stays
    // below the top even for a cool pack: 22 to 31 degrees give a scale of 20 to 50.
    high = std::max(high, static_cast<double>(kHotCelsius) + 1);
    return RoundScale(low, high, 10, 20);
}

std::vector<AxisTick> DateTicks(std::int64_t from, std::int64_t to) {
    std::vector<AxisTick> ticks;
    if (to <= from)
        return ticks;
    const std::int64_t span = to - from;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(from);
    const QDateTime end = QDateTime::fromSecsSinceEpoch(to);
    // Minutes and hours within a day.
    for (const int minutes : {1, 2, 5, 10, 15, 30, 60, 120, 180, 240, 360, 720}) {
        // Steps are tried from the finest up and the first that fits is taken. For one day, 180
        // minutes go in 8 times, which is too many, and 240 go in 6 times, so the ticks are four
        // hours apart.
        if (span / (minutes * 60) > kMaxTicks)
            continue;
        // Rounds the start down to a multiple of the step counted from midnight, so that labels
        // show round times: 14:37 becomes 14:30 for 15 minutes and 12:00 for 240. The result can
        // lie before the span, which is why the loop tests each tick against the start.
        const QTime first =
            minutes < 60 ? QTime(start.time().hour(), start.time().minute() / minutes * minutes)
                         : QTime(start.time().hour() / (minutes / 60) * (minutes / 60), 0);
        for (QDateTime t(start.date(), first); t <= end; t = t.addSecs(minutes * 60)) {
            if (t >= start)
                ticks.push_back({t.toSecsSinceEpoch(), t.toString(QStringLiteral("HH:mm"))});
        }
        return ticks;
    }
    for (const int days : {1, 2, 7, 14}) {
        if (span / (days * kDay) > kMaxTicks)
            continue;
        QDate d = start.date();
        // Weekly steps begin on the Monday on or before the start; a Wednesday, day 3, goes back
        // two days. A 30-day span ends up here with a step of 7.
        if (days == 7 || days == 14)
            d = d.addDays(1 - d.dayOfWeek());  // Mondays
        // Steps by calendar date rather than by seconds, so the ticks stay at local midnight when
        // the clocks change.
        for (; QDateTime(d, QTime(0, 0)) <= end; d = d.addDays(days)) {
            const QDateTime t(d, QTime(0, 0));
            if (t >= start)
                ticks.push_back({t.toSecsSinceEpoch(), d.toString(QStringLiteral("MM-dd"))});
        }
        return ticks;
    }
    for (const int months : {1, 2, 3, 6, 12, 24, 60, 120}) {
        if (span / (months * 30 * kDay) > kMaxTicks)
            continue;
        // Aligns the month to the step within the year: August with a step of 3 gives (8 - 1) / 3
        // * 3 + 1 = 7, so July. A 365-day span takes the step of 2 months.
        QDate d(start.date().year(), (start.date().month() - 1) / months * months + 1, 1);
        if (months >= 12) {
            const int years = months / 12;
            // Steps of several years align to multiples of their length: 2023 goes back to 2022
            // for 2 years and to 2020 for 5.
            d = QDate(start.date().year() / years * years, 1, 1);
        }
        for (; QDateTime(d, QTime(0, 0)) <= end; d = d.addMonths(months)) {
            const QDateTime t(d, QTime(0, 0));
            if (t >= start) {
                ticks.push_back(
                    {t.toSecsSinceEpoch(), months >= 12 ? d.toString(QStringLiteral("yyyy"))
                                                        : d.toString(QStringLiteral("yyyy-MM"))});
            }
        }
        return ticks;
    }
    // Reached when even the ten-year step goes in more than six times, from 25200 days on; the
    // plots then have no date lines.
    return ticks;
}

QImage RenderHistoryPage(const HistoryPlotView& view, qreal devicePixelRatio) {
    const HistoryTexts& texts = HistoryTextsFor(view.language);
    const QLocale locale = LocaleFor(view.language);
    return RenderSkinnedPage({kPageSize, kPageWhite, nullptr, devicePixelRatio}, [&](QPainter& p) {
        p.setRenderHint(QPainter::TextAntialiasing, true);
        if (view.tabs) {
            artwork::DrawTabBar(p, artwork::TextsForLanguage(view.language), artwork::kTabHistory);
            DrawRangeChooser(p, view, texts);
        } else {
            DrawTitle(p, view, texts);
        }
        // Computed once for both plots and the date axis, so that grid lines and labels stand at
        // the same times.
        const std::vector<AxisTick> ticks = DateTicks(view.from, view.to);
        const ValueScale capacity = CapacityScale(view);
        const ValueScale temperature = TemperatureScale(view);
        DrawPlotFrame(p, kCapacityPlot, capacity, texts.capacityAxis, ticks, view, locale);
        DrawPlotFrame(p, kTemperaturePlot, temperature, texts.temperatureAxis, ticks, view, locale);
        // A limit of zero or less means that there is none to show.
        if (view.fccUnderPercent > 0) {
            DrawLimit(p, kCapacityPlot, capacity, view.fccUnderPercent, kOrange,
                      QStringLiteral("iFCCUnder %1 %").arg(view.fccUnderPercent));
        }
        DrawLimit(p, kTemperaturePlot, temperature, kHotCelsius, kAmber,
                  QStringLiteral("%1 \u00B0C").arg(kHotCelsius));
        DrawDateAxis(p, view, ticks);
        if (!AnyRowInSpan(view)) {
            DrawNoData(p, kCapacityPlot, texts.noData);
            DrawNoData(p, kTemperaturePlot, texts.noData);
        } else {
            // Drawn after frames and limits so that the data lies on top of them; where lines
            // cross, the later one in the view covers the earlier.
            for (std::size_t i = 0; i < view.lines.size(); ++i) {
                DrawSeries(p, view, i, kCapacityPlot, capacity, CapacityOf, true);
                DrawSeries(p, view, i, kTemperaturePlot, temperature, TemperatureOf, false);
            }
        }
        DrawFigures(p, view, texts);
        if (view.lines.empty()) {
            p.setFont(Font(14, false));
            p.setPen(kGreyMid);
            DrawTextAt(p, (kFiguresColumn.left + kFiguresColumn.right) / 2, kFiguresColumn.top + 20,
                       TextAlign::Center, texts.noData);
        }
    });
}

// The problem pointer may be null, in which case only the return value tells of a failure.
bool WriteHistoryPlot(const HistoryPlotView& view, const std::string& file, std::string* problem) {
    const QImage image = RenderHistoryPage(view, 1);
    if (image.isNull()) {
        if (problem != nullptr)
            *problem = "the picture could not be drawn";
        return false;
    }
    QFile out(QString::fromStdString(file));
    // Opening empties an existing file at once, before the picture is encoded, so its former
    // content is gone even if a later step fails.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (problem != nullptr)
            *problem = "cannot write: " + out.errorString().toStdString();
        return false;
    }
    // The file buffers its writes, so a full disk may show only at the flush; without it the save
    // could seem to have worked.
    if (!image.save(&out, "PNG") || !out.flush()) {
        if (problem != nullptr)
            *problem = "cannot write the picture: " + out.errorString().toStdString();
        // The error text is read before this because closing resets it. The incomplete picture is
        // then deleted.
        out.close();
        out.remove();
        return false;
    }
    out.close();
    if (out.error() != QFileDevice::NoError) {
        if (problem != nullptr)
            *problem = "cannot write the picture: " + out.errorString().toStdString();
        return false;
    }
    return true;
}

bool PlotLinesToFile(const std::vector<PackLine>& lines,
                     const std::vector<std::vector<HistoryRow>>& rows, std::int32_t fccUnderPercent,
                     std::int32_t language, std::int64_t now, const std::string& file,
                     std::string* problem) {
    // Created on the first call if the program has no application yet; later calls find it. The
    // application keeps references to argc and argv, so these have to live as long as it does and
    // are static too.
    if (QGuiApplication::instance() == nullptr) {
        // Fonts need an application; the command line has no display and needs none.
        static int argc = 1;
        static char name[] = "tesl";
        static char* argv[] = {name, nullptr};
        // A platform already chosen in the environment is respected.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static QGuiApplication app(argc, argv);
    }
    HistoryPlotView view;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // rows[i] belongs to lines[i]. A line without an entry in rows is kept with no rows, so it
        // still gets its block of figures.
        PlotLine line{lines[i], i < rows.size() ? rows[i] : std::vector<HistoryRow>{}, {}};
        line.health = ComputeHealth(line.rows, fccUnderPercent);
        // ComputeHealth is given only the rows, so the line's id is set here, which also covers a
        // line without rows.
        line.health.lineId = line.line.id;
        // The span's end is exclusive, so a minute row taken exactly at now would be left out:
        // with both at 1000, now becomes 1001. The span can be computed only after this loop has
        // seen every line.
        if (!line.rows.empty())
            now = std::max(now, line.rows.back().time + 1);
        view.lines.push_back(std::move(line));
    }
    const TimeSpan span = PlotSpan(PlotRange::All, now, view.lines);
    view.range = PlotRange::All;
    view.from = span.from;
    view.to = span.to;
    view.language = language;
    view.fccUnderPercent = fccUnderPercent;
    view.tabs = false;
    return WriteHistoryPlot(view, file, problem);
}

}  // namespace tesl::history
