// Goals of a benchmark program: each compares one benchmark with its baseline measured in the
// same run, and the program prints one line per goal after the runs:
//
//   GOAL <tab> row <tab> cpus <tab> measured <tab> goal <tab> verdict
//
// `cpus` is "one CPU" when the program runs pinned to a single processor (taskset), else "all
// CPUs". The repetitions of all benchmarks run interleaved in random order, so that a busy
// machine weighs on a benchmark and its baseline alike; each side is the median of its
// repetitions. RunWithGoals returns 1 when an applicable goal was missed or any benchmark
// reported an error (a failed check of what it times), else 0. scripts/bench.sh collects the
// GOAL lines of every program into one table.
#pragma once

#include <string>
#include <vector>

namespace benchsupport {

// What a goal compares.
enum class Quantity {
    RealTime,  // wall-clock time per iteration
    CpuTime,   // CPU time of the benchmark thread per iteration
    Counter,   // a per-iteration counter of the benchmark (its name in `counter`)
};

// Where a goal is judged; elsewhere its line is printed for information only.
enum class Applies { Always, OneCpu, AllCpus };

struct Goal {
    std::string row;           // what the table says
    std::string measured;      // benchmark name as run, e.g. "BM_Read" or "BM_Receive/1000"
    std::string baseline{};    // empty: `limit` is absolute (nanoseconds, or the counter)
    double baselineScale = 1;  // the baseline times this (e.g. 73 round trips per tick)
    double limit = 0;          // ratio (or nanoseconds) at most this; 0: no goal, report only
    Quantity quantity = Quantity::RealTime;
    std::string counter{};  // for Quantity::Counter, of both sides
    Applies applies = Applies::Always;
    std::string baselineCounter{};  // a different counter for the baseline side, if any
};

// A benchmark that cannot measure its row here, and says why, reports it as an error whose
// message starts with one of these (state.SkipWithError("not measured: ...")): its goal lines
// then say so with that verdict and fail nothing (the driver lacks a request the row needs, a
// package of the comparison is missing).
inline constexpr char kNotMeasured[] = "not measured";
inline constexpr char kSkipped[] = "skipped";

// True when the process may run on one processor only.
bool PinnedToOneCpu();

// Runs the benchmarks (adding random interleaving and, unless given on the command line,
// `repetitions` repetitions), then prints the goal lines.
int RunWithGoals(int argc, char** argv, const std::vector<Goal>& goals, int repetitions = 9);

}  // namespace benchsupport
