// The battery history's public types: the stored row, the pack lines, the query of the store
// and the health figures of one pack line. The recorder (history_recorder.h) writes them, the
// store (history_store.h) keeps and answers them, the health figures (health_figures.h) are
// computed from them; the command line, the History tab and the fleet's health read them.
//
// Threads: these are plain values, copied freely between threads. Who may call what is said
// with each class: the recorder is fed on the monitor's loop thread and writes on its own
// thread; a HistoryStore is one SQLite connection and belongs to the thread that opened it
// (open one per thread; readers and the writer work side by side, WAL mode).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "manager/core/battery_snapshot.h"

namespace tesl::history {

// The resolutions the store keeps: a row per minute (and per state change) for 30 days, an
// hourly aggregate for 5 years, a daily aggregate for ever.
enum class Resolution : std::uint8_t { Minute = 0, Hourly = 1, Daily = 2 };

// Why a minute row was written. Aggregates carry Aggregate.
enum class RowCause : std::uint8_t {
    Periodic = 0,       // the once-a-minute sample
    Inserted = 1,       // the pack appeared (or its line started)
    Removed = 2,        // the pack went away; the row holds its last readings
    StateChanged = 3,   // charging, in use, standby
    ExternalPower = 4,  // the external power came or went
    LowPower = 5,       // a low-power episode began or ended
    Countdown = 6,      // the shutdown countdown opened or closed
    PowerOff = 7,       // the countdown ran out and the power-off was requested
    Stopped = 8,        // the recorder stopped (the program ended)
    Aggregate = 9,
};

// One value of a row: a minute row has min == mean == max.
struct Stat {
    double min = 0;
    double mean = 0;
    double max = 0;
};

// One stored row of one pack line. Times are seconds since 1970 (UTC). A minute row is a
// sample at `time`; an aggregate covers [time, time + 3600) or [time, time + 86400).
struct HistoryRow {
    std::int64_t lineId = 0;
    Resolution resolution = Resolution::Minute;
    std::int64_t time = 0;
    std::int32_t samples = 1;                 // minute rows aggregated (1 for a minute row)
    Stat fullChargeCapacity;                  // mAh
    Stat cycleCount;                          // charge cycles
    Stat temperature;                         // degrees Celsius
    Stat percent;                             // 0..100
    PackState state = PackState::NotPresent;  // a minute row's; an aggregate's last one
    double externalPowerShare = 0;            // 1 or 0 for a minute row; the share for an aggregate
    std::int32_t secondsAbove45C = 0;         // seconds above 45 degrees C since the previous row
    RowCause cause = RowCause::Periodic;
};

// A pack line: one pack in one slot. A pack in another slot, or another pack in the same slot
// (another name, or a cycle count that went back), starts a new line.
struct PackLine {
    std::int64_t id = 0;
    PackId slot = PackId::A;
    std::string ecName;  // the name the EC reported
    std::int64_t firstSeen = 0;
    std::int64_t lastSeen = 0;
};

// Rows of one line in [from, to) at one resolution, oldest first. A resolution that holds
// nothing for the range gives an empty answer (the minute rows end after 30 days, the hourly
// ones after 5 years); ask the next coarser one.
struct RowQuery {
    std::int64_t lineId = 0;
    std::int64_t from = 0;
    std::int64_t to = INT64_MAX;
    Resolution resolution = Resolution::Minute;
};

// The health figures of one pack line. A figure the history does not support (too few rows,
// too short a span, no fade) is nothing, never a made-up number. health_figures.h documents
// the formulas.
struct HealthFigures {
    std::int64_t lineId = 0;
    // The latest full-charge capacity in percent of the nominal 7800 mAh.
    std::optional<double> capacityPercent;
    // Percentage points of the nominal capacity lost per 100 charge cycles (positive: fading).
    std::optional<double> fadePer100Cycles;
    // Percentage points lost per month of 30.44 days (positive: fading).
    std::optional<double> fadePerMonth;
    // When the fitted capacity crosses "iFCCUnder" (seconds since 1970); nothing when it does
    // not fade, or the fit is unknown. Already under the limit: the time of the latest row.
    std::optional<std::int64_t> crossesFccUnderAt;
    bool alreadyUnderFccUnder = false;
    // Charge cycles per month of 30.44 days.
    std::optional<double> cyclesPerMonth;
    // Hours above 45 degrees C over the line's whole history.
    std::optional<double> hoursAbove45C;
};

}  // namespace tesl::history
