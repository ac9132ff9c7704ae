// `tesl --fleet`: the service desk's view of every unit under a prefix, on the broker named by
// Fleet.ini (the same file and keys as a unit's link; Unit is not used).
//
//   tesl --fleet [--prefix PREFIX]          live table, worst first, until Ctrl-C
//   tesl --fleet --json [--pretty] [--prefix PREFIX]
//                                           the merged fleet state once, compact JSON on one
//                                           line (--pretty: indented), then exit
//   tesl --fleet --health-csv FILE [--prefix PREFIX]
//                                           every pack's health as CSV into FILE (- for the
//                                           standard output) once the statuses are in, then exit
//
// Exit status: 0 after a view or a printed state; 1 when the broker cannot be reached for the
// JSON or CSV output, or the CSV file cannot be written; 2 for bad arguments or a Fleet.ini
// that names no usable broker.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tesl::fleet {

struct FleetViewOptions {
    bool json = false;
    bool pretty = false;
    std::string healthCsv;  // --health-csv FILE; "-": the standard output
    std::string prefix;     // empty: the file's Prefix
};

// The arguments after --fleet; nothing, with the reason in problem, for anything else.
std::optional<FleetViewOptions> ParseFleetViewArguments(const std::vector<std::string>& args,
                                                        std::string* problem);

int RunFleetView(const FleetViewOptions& options);

}  // namespace tesl::fleet
