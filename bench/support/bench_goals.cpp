/*
 * Runs the registered benchmarks several times and turns the results into tab-separated GOAL lines
 * and an exit status. The reporter files each repetition under a short key while the library runs;
 * afterwards each goal looks up its measured side and, if it has one, its baseline, takes the
 * medians and compares the value or ratio with the limit. Failures travel as text: the wording a
 * side gives for its problem decides whether the row counts as excused, not run or an error.
 */
#include "bench_goals.h"

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace benchsupport {
namespace {

struct Sample {
    double realNs = 0;
    double cpuNs = 0;
    std::map<std::string, double> counters;
};

// An error and samples can stand side by side when only some repetitions failed; SideValue then
// reports the error and ignores the samples.
struct Collected {
    std::vector<Sample> samples;
    std::string error;
};

// Goals name benchmarks by this key. It leaves out the other parts of the library's name, such as
// the iteration count, so a benchmark with argument 0 and Iterations(300) is found as "Name/0".
std::string RunKey(const benchmark::BenchmarkReporter::Run& run) {
    std::string key = run.run_name.function_name;
    if (!run.run_name.args.empty())
        key += "/" + run.run_name.args;
    if (!run.run_name.threads.empty())
        key += "/" + run.run_name.threads;
    return key;
}

// Shows the aggregates on the console and keeps every repetition for the goals.
class CollectingReporter final : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal, so that the goal lines of a log start at the line start.
    CollectingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            // Creates the entry even if no sample follows, which lets SideValue tell "has no
            // measurement" from "did not run".
            Collected& c = collected_[RunKey(run)];
            if (run.error_occurred) {
                c.error = run.error_message;
                shown.push_back(run);
            } else if (run.run_type == Run::RT_Aggregate) {
                // Single repetitions are stored but not printed. The library computes a median
                // only from two repetitions up, so with one a successful benchmark shows no
                // console row.
                if (run.aggregate_name == "median")
                    shown.push_back(run);
            } else if (run.iterations > 0) {
                Sample s;
                const auto n = static_cast<double>(run.iterations);
                // Accumulated times are seconds over all iterations: 0.5 s for 1000 iterations
                // gives 500000 ns for each.
                s.realNs = run.real_accumulated_time * 1e9 / n;
                s.cpuNs = run.cpu_accumulated_time * 1e9 / n;
                for (const auto& [name, counter] : run.counters)
                    s.counters[name] = counter.value;
                c.samples.push_back(std::move(s));
            }
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    const Collected* Find(const std::string& key) const {
        const auto it = collected_.find(key);
        return it == collected_.end() ? nullptr : &it->second;
    }

    // The benchmarks that reported an error, with it.
    std::vector<std::pair<std::string, std::string>> Errors() const {
        std::vector<std::pair<std::string, std::string>> errors;
        for (const auto& [key, c] : collected_) {
            if (!c.error.empty())
                errors.emplace_back(key, c.error);
        }
        return errors;
    }

  private:
    std::map<std::string, Collected> collected_;
};

// Takes a copy because it sorts. The list must not be empty, which SideValue checks first. An even
// count averages the middle two: 1, 2, 3, 10 gives 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median of one side, or the reason there is none.
std::optional<double> SideValue(const CollectingReporter& reporter, const std::string& key,
                                Quantity quantity, const std::string& counter,
                                std::string& problem) {
    const Collected* c = reporter.Find(key);
    if (c == nullptr) {
        // RunWithGoals recognises a benchmark that was left out by this exact ending, so the two
        // texts must change together.
        problem = key + " did not run";
        return std::nullopt;
    }
    if (!c->error.empty()) {
        // The ": " before the message is what ExcusedVerdict searches for.
        problem = key + ": " + c->error;
        return std::nullopt;
    }
    std::vector<double> values;
    for (const Sample& s : c->samples) {
        if (quantity == Quantity::RealTime) {
            values.push_back(s.realNs);
        } else if (quantity == Quantity::CpuTime) {
            values.push_back(s.cpuNs);
        } else {
            const auto it = s.counters.find(counter);
            if (it == s.counters.end()) {
                problem = key + " has no counter " + counter;
                return std::nullopt;
            }
            values.push_back(it->second);
        }
    }
    if (values.empty()) {
        problem = key + " has no measurement";
        return std::nullopt;
    }
    return Median(values);
}

std::string Micros(double ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f us", ns / 1000);
    return text;
}

std::string Plain(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string Ratio(double ratio, double measured, double baseline, const char* unit) {
    char text[96];
    // Small counts (wake-ups a second) keep a decimal; times are whole nanoseconds.
    const bool small = measured < 100 || baseline < 100;
    // Applies to both numbers if either is below 100: 50 against 2000 ns prints as "0.0250x (50.0
    // vs 2000.0 ns)", with four decimals for the ratio because it is below 0.1.
    const int decimals = small ? 1 : 0;
    std::snprintf(text, sizeof text,
                  ratio < 0.1 ? "%.4fx (%.*f vs %.*f%s)" : "%.2fx (%.*f vs %.*f%s)", ratio,
                  decimals, measured, decimals, baseline, unit);
    return text;
}

std::string RatioLimit(double limit) {
    char text[32];
    std::snprintf(text, sizeof text, "<= %.2fx", limit);
    return text;
}

// Compares only the start of each argument, so "--benchmark_repetitions=5" matches the bare flag
// name.
bool HasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            return true;
    }
    return false;
}

// "not measured" or "skipped" for a side that said so of itself, else empty.
std::string ExcusedVerdict(const std::string& problem) {
    for (const char* verdict : {kNotMeasured, kSkipped}) {
        if (problem.find(std::string(": ") + verdict) != std::string::npos)
            return verdict;
    }
    return {};
}

}  // namespace

bool PinnedToOneCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed affinity query counts as not pinned.
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
}

int RunWithGoals(int argc, char** argv, const std::vector<Goal>& goals, int repetitions) {
    // Interleaving spreads the repetitions of all benchmarks over the run, so a slow drift of the
    // machine touches both sides of a ratio.
    std::vector<std::string> extra{"--benchmark_enable_random_interleaving=true"};
    if (!HasFlag(argc, argv, "--benchmark_repetitions"))
        extra.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
    std::vector<char*> args(argv, argv + argc);
    // The pointers refer into the strings of extra, which must therefore stay unchanged until
    // Initialize has parsed them. Inserting after the program name puts the caller's own flags
    // later, where they override these.
    for (std::string& e : extra)
        args.insert(args.begin() + 1, e.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::fflush(stdout);
    std::printf("\n");
    const bool oneCpu = PinnedToOneCpu();
    const char* cpus = oneCpu ? "one CPU" : "all CPUs";
    bool missed = false;
    for (const Goal& goal : goals) {
        // Without a positive limit a row is information only. The last comparison judges a OneCpu
        // goal when pinned, and a goal that is neither Always nor OneCpu when not pinned.
        const bool judged = goal.limit > 0 && (goal.applies == Applies::Always ||
                                               (goal.applies == Applies::OneCpu) == oneCpu);
        std::string problem;
        const auto measured =
            SideValue(reporter, goal.measured, goal.quantity, goal.counter, problem);
        std::optional<double> baseline;
        // The baseline is looked up only after the measured side succeeded, so problem keeps the
        // first reason.
        if (measured && !goal.baseline.empty()) {
            baseline = SideValue(reporter, goal.baseline, goal.quantity,
                                 goal.baselineCounter.empty() ? goal.counter : goal.baselineCounter,
                                 problem);
        }
        std::string value, target, verdict;
        const std::string excused = ExcusedVerdict(problem);
        // An excused side prints its reason as the value and leaves missed alone.
        if (!excused.empty() && (!measured || (!goal.baseline.empty() && !baseline))) {
            value = problem;
            verdict = excused;
        } else if (!measured || (!goal.baseline.empty() && !baseline)) {
            // A benchmark left out by --benchmark_filter is no failure; one that reported an
            // error is, whether its row is judged here or not.
            const bool notRun = problem.ends_with(" did not run");
            value = problem;
            verdict = !notRun ? "ERROR" : judged ? "not run" : "info";
            missed = missed || !notRun;
        } else {
            double result = *measured;
            if (goal.baseline.empty() && goal.quantity == Quantity::Counter) {
                value = Plain(result);
                target = goal.limit > 0 ? "<= " + Plain(goal.limit) : "-";
            } else if (goal.baseline.empty()) {
                value = Micros(result);
                target = goal.limit > 0 ? "< " + Micros(goal.limit) : "-";
            } else {
                const double base = *baseline * goal.baselineScale;
                // The baseline is scaled first and printed scaled: 300 against 100 with a scale of
                // 2 gives 1.50x. A baseline of zero yields 0 instead of a division by zero.
                result = base > 0 ? *measured / base : 0;
                value =
                    Ratio(result, *measured, base, goal.quantity == Quantity::Counter ? "" : " ns");
                target = goal.limit > 0 ? RatioLimit(goal.limit) : "-";
            }
            // Matches the printed targets: a plain time must stay below its limit, while counters
            // and ratios may equal it. With a limit of 10000 ns, exactly 10000 is a miss; a ratio
            // of exactly 1.25 meets 1.25.
            const bool ok = goal.baseline.empty() && goal.quantity != Quantity::Counter
                                ? result < goal.limit
                                : result <= goal.limit;
            verdict = !judged ? "info" : ok ? "ok" : "MISSED";
            missed = missed || (judged && !ok);
        }
        std::printf("GOAL\t%s\t%s\t%s\t%s\t%s\n", goal.row.c_str(), cpus, value.c_str(),
                    target.empty() ? "-" : target.c_str(), verdict.c_str());
    }
    // A benchmark that no goal names still must not fail unseen.
    for (const auto& [key, error] : reporter.Errors()) {
        const bool named = std::any_of(goals.begin(), goals.end(), [&key](const Goal& goal) {
            return goal.measured == key || goal.baseline == key;
        });
        // Builds the same "key: message" text as SideValue, so the same excuses hold here.
        // Benchmarks that a goal names are left to the rows above.
        if (named || !ExcusedVerdict(key + ": " + error).empty())
            continue;
        std::printf("GOAL\t%s\t%s\t%s\t-\tERROR\n", key.c_str(), cpus, error.c_str());
        missed = true;
    }
    std::fflush(stdout);
    // Rows marked "info", "not run" or excused do not change the status; a missed limit or an
    // error does.
    return missed ? 1 : 0;
}

}  // namespace benchsupport
