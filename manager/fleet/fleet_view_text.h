// The fleet view's two outputs: the terminal table (one line per unit, worst first) and the
// merged fleet state as JSON for scripts.
//
//   Fleet tesl on mqtts://broker:8883: 50 units: 3 countdown, 5 low, 2 offline   13:40:02 UTC
//   UNIT        STATE      TOTAL  A              B              C              POWER   SEEN  EVENT
//   panel-07    COUNTDOWN   4%    4% use 28C     --             0% use 27C     battery   2s
//   countdown-opened 1m
//                12s
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "manager/fleet/fleet_state.h"

namespace tesl::fleet {

// Version 2: the statuses in it are of version 2 (each pack's health).
inline constexpr int kFleetViewJsonVersion = 2;

struct ViewFrame {
    std::string header;  // e.g. the broker and the connection state
    int rows = 0;        // the terminal's height; 0: no limit
    int columns = 0;     // the terminal's width; 0: no limit
};

std::string RenderFleetTable(const FleetState& state, std::int64_t now, const ViewFrame& frame);

// {"schema":"tesl-fleet-view","version":2,"prefix":"tesl","time":...,"dropped":0,
//  "units":[{"unit":...,"standing":"countdown","age":12,"status":{...}|null,
//  "lastEvent":{...}|null}]}, compact on one line (indented with `pretty`). status and
// lastEvent hold the members of their schemas as the view read them, written anew: whatever
// else a publisher put in its message is not passed on. dropped counts the messages of units
// beyond kMaxViewUnits.
std::string FleetStateJson(const FleetState& state, std::int64_t now, bool pretty = false);
// The compact form, piece by piece (a unit at a time), so that a large fleet's document is
// never held whole.
void WriteFleetStateJson(const FleetState& state, std::int64_t now,
                         const std::function<void(std::string_view)>& write);

// The whole fleet's pack health as CSV for a spreadsheet (RFC 4180, CRLF line ends), units in
// the view's order (alarms, then packs to replace soonest first), one row per present pack of
// an online unit and one row with only the unit's columns for any other:
//   unit,standing,pack,capacity_percent,fade_per_100_cycles,fade_per_month,fcc_under_date,
//   already_under_fcc_under,cycles_per_month,hours_above_45c,status_time
// Dates are UTC (2027-03-14, 2026-12-21T08:00:00Z); a figure not known is an empty cell. A
// text that a spreadsheet would take for a formula (=, +, -, @ first) starts with a '.
std::string FleetHealthCsv(const FleetState& state, std::int64_t now);

// What a terminal that shows the table `drawn` needs to show the table `next` (tables as
// RenderFleetTable gives them): the lines that differ, each written over its own row and
// cleared to its end, and the rows below the end of a shorter table cleared; nothing for the
// same table. With `drawn` empty, the screen is cleared and every line written.
std::string TerminalUpdate(const std::string& drawn, const std::string& next);

// "12s", "4m", "3h", "2d"
std::string AgeText(std::int64_t seconds);

}  // namespace tesl::fleet
