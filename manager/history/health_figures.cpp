/*
 * Turns the rows of one pack line into its health figures. The usable rows become points of time,
 * cycle count and capacity, thinned out when there are too many. The latest point gives the
 * present capacity, and median-of-slopes fits over cycles and over time give the fades and the
 * date the limit is crossed. A figure whose data is too thin stays empty instead of being
 * estimated. The rows must come oldest first, because the first and last points are taken as the
 * ends of the history.
 */
#include "manager/history/health_figures.h"

#include <algorithm>
#include <cmath>

namespace tesl::history {
namespace {

// The fits compare pairs of points, so their cost grows with the square of the count: 1000 points
// make 499,500 slopes.
constexpr std::size_t kMaxFitPoints = 1000;

struct Point {
    double time = 0;  // seconds since 1970: a minute row's time, an aggregate's middle
    double cycles = 0;
    double capacity = 0;  // percent of the nominal capacity
};

// Needs at least one value, and leaves the caller's vector reordered.
double Median(std::vector<double>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    // With an even count the middle element is the upper of the two central ones; nth_element
    // leaves nothing greater before it, so the largest there is the lower one. For 4, 1, 3, 2 that
    // is 3 and 2, giving 2.5.
    const double upper = *middle;
    const double lower = *std::max_element(values.begin(), middle);
    return (lower + upper) / 2.0;
}

// The Theil-Sen slope of y over x: the median of the slopes of all pairs with different x.
// Nothing when no pair has.
template <typename X, typename Y>
std::optional<double> TheilSenSlope(const std::vector<Point>& points, X x, Y y) {
    std::vector<double> slopes;
    slopes.reserve(points.size() * (points.size() - 1) / 2);
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            const double dx = x(points[j]) - x(points[i]);
            // Pairs with equal x have no slope; dividing by zero would put infinities or NaN among
            // the values, and NaN breaks the ordering Median relies on.
            if (dx != 0)
                slopes.push_back((y(points[j]) - y(points[i])) / dx);
        }
    }
    if (slopes.empty())
        return std::nullopt;
    return Median(slopes);
}

std::vector<Point> FitPoints(const std::vector<HistoryRow>& rows) {
    std::vector<Point> all;
    all.reserve(rows.size());
    for (const HistoryRow& row : rows) {
        // A row without a positive capacity or with a negative cycle count would pull the fit
        // towards a value the pack never had.
        if (row.fullChargeCapacity.mean <= 0 || row.cycleCount.mean < 0)
            continue;
        // Half an hour or half a day moves an aggregate's point from the row's time to the middle
        // of the period its mean covers.
        double middle = 0;
        if (row.resolution == Resolution::Hourly)
            middle = 1800;
        else if (row.resolution == Resolution::Daily)
            middle = 43200;
        all.push_back({static_cast<double>(row.time) + middle, row.cycleCount.mean,
                       100.0 * row.fullChargeCapacity.mean / kNominalCapacityMah});
    }
    if (all.size() <= kMaxFitPoints)
        return all;
    // Evenly picked over time (the minute rows of the last 30 days would outweigh years of
    // hourly ones if picked by count): the first point of each of equal spans, and the last.
    std::vector<Point> picked;
    picked.reserve(kMaxFitPoints);
    const double first = all.front().time;
    const double span = all.back().time - first;
    // One fewer than the cap, as the last point is added separately after the loop.
    const std::size_t buckets = kMaxFitPoints - 1;
    // The lowest span still without a point. With points in spans 0, 0, 3, 3 and 4, the first of
    // 0, of 3 and of 4 are picked; empty spans are passed over.
    std::size_t next = 0;
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        const auto bucket = span > 0 ? static_cast<std::size_t>((all[i].time - first) / span *
                                                                static_cast<double>(buckets))
                                     : 0;
        if (bucket >= next) {
            picked.push_back(all[i]);
            next = bucket + 1;
        }
    }
    // ComputeHealth reads the present capacity from the last point, so thinning must keep it.
    picked.push_back(all.back());
    return picked;
}

// Takes a copy, since sorting by cycles would destroy the time order the caller still needs.
std::size_t DistinctCycles(std::vector<Point> points) {
    std::sort(points.begin(), points.end(),
              [](const Point& a, const Point& b) { return a.cycles < b.cycles; });
    return static_cast<std::size_t>(
        std::unique(points.begin(), points.end(),
                    [](const Point& a, const Point& b) { return a.cycles == b.cycles; }) -
        points.begin());
}

}  // namespace

HealthFigures ComputeHealth(const std::vector<HistoryRow>& rows, std::int32_t fccUnderPercent) {
    HealthFigures figures;
    if (rows.empty())
        return figures;
    figures.lineId = rows.front().lineId;
    // Summed over the rows given, including those FitPoints leaves out.
    std::int64_t hot = 0;
    for (const HistoryRow& row : rows)
        hot += row.secondsAbove45C;
    figures.hoursAbove45C = static_cast<double>(hot) / 3600.0;

    const std::vector<Point> points = FitPoints(rows);
    // Without a usable point, the line id and the hot hours are still returned.
    if (points.empty())
        return figures;
    const Point& first = points.front();
    const Point& last = points.back();
    figures.capacityPercent = last.capacity;
    figures.alreadyUnderFccUnder = last.capacity < static_cast<double>(fccUnderPercent);

    const double span = last.time - first.time;
    // The minimum span also keeps the division away from zero. Seven cycles in 15.22 days come out
    // as 14 a month.
    if (span >= static_cast<double>(kMinFitSpanSeconds)) {
        figures.cyclesPerMonth = (last.cycles - first.cycles) / span * kSecondsPerMonth;
    }

    double cycleMin = first.cycles;
    double cycleMax = first.cycles;
    for (const Point& p : points) {
        cycleMin = std::min(cycleMin, p.cycles);
        cycleMax = std::max(cycleMax, p.cycles);
    }
    // Counts 10, 10 and 16 span enough but are two distinct values, so there is no fit; 10, 12 and
    // 16 pass both tests.
    if (DistinctCycles(points) >= 3 && cycleMax - cycleMin >= kMinFitCycleSpan) {
        const auto slope = TheilSenSlope(
            points, [](const Point& p) { return p.cycles; },
            [](const Point& p) { return p.capacity; });
        // The sign is turned so that a loss is positive: a slope of -0.021 points a cycle becomes
        // 2.1.
        if (slope)
            figures.fadePer100Cycles = -100.0 * *slope;
    }

    if (points.size() >= 3 && span >= static_cast<double>(kMinFitSpanSeconds)) {
        // Times relative to the latest point keep the intercept's arithmetic exact.
        const auto since = [&last](const Point& p) { return p.time - last.time; };
        const auto slope = TheilSenSlope(points, since, [](const Point& p) { return p.capacity; });
        if (slope) {
            figures.fadePerMonth = -*slope * kSecondsPerMonth;
            std::vector<double> intercepts;
            intercepts.reserve(points.size());
            // Carries the point along the slope to the latest time. With a slope of -0.01, a point
            // of 91 taken 100 seconds earlier gives 90.
            for (const Point& p : points)
                intercepts.push_back(p.capacity - *slope * since(p));
            const double fittedNow = Median(intercepts);
            const double limit = static_cast<double>(fccUnderPercent);
            const auto lastTime = static_cast<std::int64_t>(std::llround(last.time));
            // The fitted line can be at the limit while the latest reading is still above it; the
            // crossing is then the latest time, and alreadyUnderFccUnder stays false.
            if (figures.alreadyUnderFccUnder || fittedNow <= limit) {
                figures.crossesFccUnderAt = lastTime;
            } else if (*slope < 0) {
                // A flat or rising fit never gets here and has no crossing. From 91 down to 50 at
                // 0.000001 points a second takes 41,000,000 seconds, about 475 days.
                const double seconds = (fittedNow - limit) / -*slope;
                // Past the year 9999 is no date anyone plans for.
                if (seconds < 8000.0 * 365 * 86400)
                    figures.crossesFccUnderAt = lastTime + static_cast<std::int64_t>(seconds);
            }
        }
    }
    // Repeated outside the fit, so that a pack under the limit gets a time even with too few rows
    // to fit.
    if (figures.alreadyUnderFccUnder)
        figures.crossesFccUnderAt = static_cast<std::int64_t>(std::llround(last.time));
    return figures;
}

HealthFigures HealthOfLine(HistoryStore& store, std::int64_t lineId, std::int32_t fccUnderPercent) {
    HealthFigures figures = ComputeHealth(store.FinestRows(lineId), fccUnderPercent);
    // ComputeHealth takes the id from the first row, so a line without rows would otherwise lack
    // it.
    figures.lineId = lineId;
    return figures;
}

}  // namespace tesl::history
