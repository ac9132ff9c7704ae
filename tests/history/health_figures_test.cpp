// The health figures on synthetic histories whose answers are known.
#include "manager/history/health_figures.h"

#include <gtest/gtest.h>

namespace tesl::history {
namespace {

constexpr std::int64_t kDay = 86400;
// Integer division rounds down to a whole day, giving 1799971200, so the daily rows begin on day
// boundaries.
constexpr std::int64_t kStart = 1'800'000'000 / kDay * kDay;

// A daily row whose capacity is `percent` of the nominal capacity.
HistoryRow Day(std::int64_t day, double percent, double cycles, std::int32_t hot = 0) {
    HistoryRow row;
    row.lineId = 7;
    row.resolution = Resolution::Daily;
    row.time = kStart + day * kDay;
    const double fcc = percent * kNominalCapacityMah / 100.0;
    // All three values are equal, so the expected figures do not depend on which of them a
    // calculation uses.
    row.fullChargeCapacity = {fcc, fcc, fcc};
    row.cycleCount = {cycles, cycles, cycles};
    row.secondsAbove45C = hot;
    return row;
}

// 300 days, one cycle a day, 0.05 points of capacity lost a day from 95 %: 5 points per 100
// cycles, 0.05 * 30.44 points a month, 50 % reached 601 days after the last day.
std::vector<HistoryRow> SteadyFade() {
    std::vector<HistoryRow> rows;
    for (std::int64_t d = 0; d < 300; ++d)
        rows.push_back(Day(d, 95 - 0.05 * static_cast<double>(d), static_cast<double>(d), 90));
    return rows;
}

// The last row is day 299: 95 - 0.05 * 299 = 80.05 percent. From there to the limit of 50 are
// 30.05 points, which at 0.05 a day take 601 days.
TEST(HealthFigures, ASteadyFadeGivesItsSlopesAndItsCrossing) {
    const HealthFigures f = ComputeHealth(SteadyFade(), 50);
    EXPECT_EQ(f.lineId, 7);
    ASSERT_TRUE(f.capacityPercent && f.fadePer100Cycles && f.fadePerMonth && f.cyclesPerMonth &&
                f.crossesFccUnderAt && f.hoursAbove45C);
    EXPECT_NEAR(*f.capacityPercent, 80.05, 1e-9);
    EXPECT_NEAR(*f.fadePer100Cycles, 5.0, 1e-9);
    EXPECT_NEAR(*f.fadePerMonth, 0.05 * 30.44, 1e-9);
    EXPECT_NEAR(*f.cyclesPerMonth, 30.44, 1e-9);
    // A daily row stands for its whole day, so its point in the fit is the middle of the day, and
    // the crossing is counted from there.
    const std::int64_t lastMiddle = kStart + 299 * kDay + kDay / 2;
    EXPECT_NEAR(static_cast<double>(*f.crossesFccUnderAt - lastMiddle), 601.0 * kDay, 2);
    EXPECT_FALSE(f.alreadyUnderFccUnder);
    // 300 days of 90 seconds are 27000 seconds, or 7.5 hours.
    EXPECT_NEAR(*f.hoursAbove45C, 300 * 90 / 3600.0, 1e-9);
}

// A fifth of the readings wild (a pack that reported 30 % or 100 % now and then): the robust
// fit keeps the slopes; a fit through the first and the last point would not.
TEST(HealthFigures, WildReadingsDoNotMoveTheFit) {
    std::vector<HistoryRow> rows = SteadyFade();
    // Changes 60 of the 300 rows, by turns to 30 and 100 percent, starting with the very first.
    for (std::size_t i = 0; i < rows.size(); i += 5) {
        const double wild = (i / 5) % 2 == 0 ? 30.0 : 100.0;
        const double fcc = wild * kNominalCapacityMah / 100.0;
        rows[i].fullChargeCapacity = {fcc, fcc, fcc};
    }
    // The last row, index 299, is not reached by the loop and is set to 20 percent by hand. A line
    // from the first point at 30 to this one would give about 3.3 points per 100 cycles, well
    // outside the tolerance around 5.
    const double lastFcc = 20.0 * kNominalCapacityMah / 100.0;
    rows.back().fullChargeCapacity = {lastFcc, lastFcc, lastFcc};
    const HealthFigures f = ComputeHealth(rows, 50);
    ASSERT_TRUE(f.fadePer100Cycles && f.fadePerMonth);
    EXPECT_NEAR(*f.fadePer100Cycles, 5.0, 0.25);
    EXPECT_NEAR(*f.fadePerMonth, 0.05 * 30.44, 0.08);
}

TEST(HealthFigures, TooLittleHistoryLeavesFiguresUnknown) {
    // The flags say which figures must be present, in the order of the checks below; the values
    // themselves are not tested here.
    struct Case {
        const char* what;
        std::vector<HistoryRow> rows;
        bool capacity, per100Cycles, perMonth, cyclesPerMonth, crossing, hours;
    };
    std::vector<HistoryRow> threeDays;
    std::vector<HistoryRow> oneCycleCount;
    std::vector<HistoryRow> twoCycleCounts;
    // The three-day rows lie 7.2 hours apart, so they span only 2.7 days but ten cycle counts. The
    // other two sets span 27 days with the count fixed at 12, or alternating between 12 and 22.
    // This separates what the fade per cycle needs from what the monthly figures need.
    for (int i = 0; i < 10; ++i) {
        HistoryRow row = Day(0, 90 - i, i);
        row.time = kStart + i * (3 * kDay / 10);
        row.resolution = Resolution::Minute;
        threeDays.push_back(row);
        oneCycleCount.push_back(Day(i * 3, 90 - i, 12));
        twoCycleCounts.push_back(Day(i * 3, 90 - i, 12 + (i % 2) * 10));
    }
    // A capacity of -1 stands for a value that could not be read. Such rows still count towards
    // the hot hours but give no other figure.
    std::vector<HistoryRow> unreadable{Day(0, 90, 1), Day(10, 89, 2)};
    for (HistoryRow& row : unreadable)
        row.fullChargeCapacity = {-1, -1, -1};
    // Rates per month are missing for the 2.7 days and present for the 27. The fade per 100 cycles
    // is the reverse: ten different counts are enough, while one or two are not.
    const Case cases[] = {
        {"nothing", {}, false, false, false, false, false, false},
        {"one row", {Day(0, 90, 5)}, true, false, false, false, false, true},
        {"three days", threeDays, true, true, false, false, false, true},
        {"one cycle count over a month", oneCycleCount, true, false, true, true, true, true},
        {"two cycle counts", twoCycleCounts, true, false, true, true, true, true},
        {"no capacity read", unreadable, false, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HealthFigures f = ComputeHealth(c.rows, 50);
        EXPECT_EQ(f.capacityPercent.has_value(), c.capacity);
        EXPECT_EQ(f.fadePer100Cycles.has_value(), c.per100Cycles);
        EXPECT_EQ(f.fadePerMonth.has_value(), c.perMonth);
        EXPECT_EQ(f.cyclesPerMonth.has_value(), c.cyclesPerMonth);
        EXPECT_EQ(f.crossesFccUnderAt.has_value(), c.crossing);
        EXPECT_EQ(f.hoursAbove45C.has_value(), c.hours);
    }
}

TEST(HealthFigures, TheCrossingOfAFlatOrAnUnderLimitPack) {
    std::vector<HistoryRow> flat;
    std::vector<HistoryRow> under;
    std::vector<HistoryRow> growing;
    // Against the limit of 50, the first pack stays at 88, the second falls from 48 to 45.1 and is
    // under it from the start, and the third rises from 80 to 82.9.
    for (int d = 0; d < 30; ++d) {
        flat.push_back(Day(d, 88, d));
        under.push_back(Day(d, 48 - 0.1 * d, d));
        growing.push_back(Day(d, 80 + 0.1 * d, d));
    }
    const HealthFigures f = ComputeHealth(flat, 50);
    ASSERT_TRUE(f.fadePerMonth);
    EXPECT_NEAR(*f.fadePerMonth, 0, 1e-12);
    EXPECT_FALSE(f.crossesFccUnderAt) << "a pack that does not fade crosses no limit";
    EXPECT_FALSE(ComputeHealth(growing, 50).crossesFccUnderAt);

    const HealthFigures u = ComputeHealth(under, 50);
    EXPECT_TRUE(u.alreadyUnderFccUnder);
    ASSERT_TRUE(u.crossesFccUnderAt);
    // For a pack already under the limit the crossing is the middle of its last day, not an
    // earlier date worked out from the slope.
    EXPECT_EQ(*u.crossesFccUnderAt, kStart + 29 * kDay + kDay / 2);
}

// Five years of hourly rows: the fit on its evenly picked points gives the same slopes.
TEST(HealthFigures, FiveYearsOfHourlyRowsFitTheSame) {
    std::vector<HistoryRow> rows;
    // These are 43800 rows. The capacity falls from 95 to about 3.75 percent, so it stays above
    // zero to the end.
    for (std::int64_t h = 0; h < 5 * 365 * 24; ++h) {
        HistoryRow row =
            Day(0, 95 - 0.05 * static_cast<double>(h) / 24, static_cast<double>(h) / 24);
        row.resolution = Resolution::Hourly;
        // Day() counts in whole days, so the hourly time is set afterwards.
        row.time = kStart + h * 3600;
        rows.push_back(row);
    }
    const HealthFigures f = ComputeHealth(rows, 0);
    ASSERT_TRUE(f.fadePer100Cycles && f.fadePerMonth);
    // The rows lie exactly on a line, so a fit on some of them must give the same slope; the
    // tolerance only allows for rounding.
    EXPECT_NEAR(*f.fadePer100Cycles, 5.0, 1e-6);
    EXPECT_NEAR(*f.fadePerMonth, 0.05 * 30.44, 1e-6);
}

}  // namespace
}  // namespace tesl::history
