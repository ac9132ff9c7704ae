// The health figures of a pack line, computed from its rows (any mix of resolutions, oldest
// first; HistoryStore::FinestRows gives them).
//
// Formulas (capacity in percent of the nominal 7800 mAh, c = 100 * fullChargeCapacity / 7800):
//   capacityPercent   c of the latest row (its mean for an aggregate).
//   fadePer100Cycles  -100 * the Theil-Sen slope of c over the cycle count: the median of the
//                     slopes between every pair of points with different cycle counts (a
//                     robust fit: up to 29 % of wild points do not move it). Needs points at
//                     three or more distinct cycle counts spanning 5 cycles or more.
//   fadePerMonth      -30.44 * 86400 * the Theil-Sen slope of c over time (seconds). Needs
//                     three points or more spanning 7 days or more.
//   crossesFccUnderAt t0 + (c0 - limit) / (fade per second), where (t0, c0) is the fitted line
//                     at the latest row (the Theil-Sen intercept: the median of c - slope * t);
//                     only with a positive fade per month; under the limit already: the time of
//                     the latest row and alreadyUnderFccUnder.
//   cyclesPerMonth    30.44 * 86400 * (last cycle count - first) / (last time - first time);
//                     needs a span of 7 days or more.
//   hoursAbove45C     the sum of the rows' seconds above 45 degrees C, / 3600; needs a row.
// The points of the fits are capped at 1000, evenly picked over the time the rows span, so
// that five years of rows fit in milliseconds.
#pragma once

#include <cstdint>
#include <vector>

#include "manager/history/history_store.h"
#include "manager/history/history_types.h"

namespace tesl::history {

inline constexpr double kNominalCapacityMah = 7800.0;
inline constexpr double kSecondsPerMonth = 30.44 * 86400.0;
inline constexpr std::int64_t kMinFitSpanSeconds = 7LL * 86400;
inline constexpr double kMinFitCycleSpan = 5.0;

HealthFigures ComputeHealth(const std::vector<HistoryRow>& rows, std::int32_t fccUnderPercent);

// The figures of one line of the store (read on the caller's thread).
HealthFigures HealthOfLine(HistoryStore& store, std::int64_t lineId, std::int32_t fccUnderPercent);

}  // namespace tesl::history
