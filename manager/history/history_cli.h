// `tesl --history` and `tesl --health`: their arguments and their output, on the calling
// thread, from a store opened read-only (the running Tesl keeps recording meanwhile).
//
//   tesl --history [--pack A|B|C] [--since DATE] [--resolution minute|hourly|daily|finest]
//                  [--format csv|json] [--plot FILE.png] [--file DATABASE]
//   tesl --health  [--pack A|B|C] [--format text|json] [--file DATABASE]
//
// DATE is 2026-12-21, 2026-12-21T08:30[:00][Z] (UTC) or a count of days back, e.g. 30d.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "manager/history/history_types.h"

namespace tesl::history {

enum class OutputFormat { Text, Csv, Json };

struct HistoryCommand {
    bool health = false;                   // --health; else --history
    std::optional<PackId> pack;            // only the lines of this slot
    std::int64_t since = 0;                // seconds since 1970
    std::optional<Resolution> resolution;  // nothing: the finest rows over the range
    OutputFormat format = OutputFormat::Csv;
    std::string plotFile;  // --plot
    std::string file;      // --file; empty: DefaultHistoryPath()
};

// The arguments after --history or --health; nothing, with the reason, when they are wrong.
// `now` turns "30d" into a time.
std::optional<HistoryCommand> ParseHistoryArguments(bool health,
                                                    const std::vector<std::string>& args,
                                                    std::int64_t now, std::string* problem);

// A line and its rows, what --plot draws.
struct LineRows {
    PackLine line;
    std::vector<HistoryRow> rows;
};
// Draws the rows into a PNG file; false with the reason in `problem`. The desktop build sets
// one (the History page's render step); without it --plot says it is not available.
using PlotWriter = std::function<bool(const std::vector<LineRows>& lines, const std::string& file,
                                      std::string* problem)>;

// Runs the command: 0 done, 1 no history or a failed plot, 2 a bad argument.
int RunHistoryCommand(const HistoryCommand& command, std::int32_t fccUnderPercent,
                      std::ostream& out, std::ostream& err, const PlotWriter& plot = {});

// The time as 2026-12-21T08:30:00Z.
std::string IsoTime(std::int64_t seconds);

}  // namespace tesl::history
