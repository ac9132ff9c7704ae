// The fleet link's cost on a real Mosquitto on loopback (started by the program), each beside
// the floor it is judged against in the same run:
//   - one status published and acknowledged: the link's publisher thread beside a bare
//     libmosquitto client publishing the same payload with the same QoS (its network thread);
//     the broker's CPU per status on both sides
//   - the host's side per 500 ms tick: a changed status (built, compared, written, queued)
//     and an unchanged one (compared only)
//   - one connected, idle unit: CPU per second of the unit's process and of the broker
//   - one status a second, as a unit sends them: the publisher's CPU per status with its own
//     idle second subtracted, beside a bare libmosquitto client doing the same (its idle second
//     subtracted alike), both in the same run
//   - the fleet view with 10,000 retained units: catching up on a fresh connection (until the
//     last unit is in, without the quiet wait that ends `--json`'s wait) beside mosquitto_sub
//     reading the same set; the view's memory per unit (a process of its own, everything it
//     holds: its peak resident memory over one with no units) beside mosquitto_sub's peak;
//     one refresh of the table (ranking and rendering) beside a bare sort of as many rows,
//     one incoming status, and the JSON output
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_goals.h"
#include "manager/core/clock.h"
#include "manager/fleet/fleet_link.h"
#include "manager/fleet/fleet_state.h"
#include "manager/fleet/fleet_view_text.h"
#include "manager/fleet/fleet_watcher.h"
#include "tests/fleet/simulated_units.h"
#include "tests/fleet/support/mosquitto_broker.h"

extern char** environ;

namespace tesl::fleet {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int kViewUnits = 10000;
constexpr int kIdleUnits = 20;
constexpr const char* kPrefix = "bench";
// The view's fleet has a prefix of its own, so that the other benchmarks' units are not in it.
constexpr const char* kViewPrefix = "fleet10k";
// A fleet of one, for the memory baseline: a view that connected, subscribed and holds a unit.
constexpr const char* kOneUnitPrefix = "fleet1";
constexpr const char* kMosquittoSub = "/usr/bin/mosquitto_sub";
constexpr const char* kMemoryChildFlag = "--view-memory-child";

fleettest::MosquittoBroker* g_broker = nullptr;

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double ProcessCpu() {
    return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}
double ThreadCpu() {
    return CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// The broker's user and system CPU so far, from /proc.
double BrokerCpu() {
    std::ifstream in("/proc/" + std::to_string(g_broker->Pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stod(field);
        if (i == 15)
            break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

FleetSettings SettingsFor(const std::string& unit, const std::string& url,
                          const char* prefix = kPrefix) {
    FleetSettings settings;
    settings.url = url;
    settings.endpoint = *ParseBrokerUrl(settings.url, nullptr);
    settings.prefix = prefix;
    settings.unit = unit;
    return settings;
}
FleetSettings SettingsFor(const std::string& unit, const char* prefix = kPrefix) {
    return SettingsFor(unit, g_broker->Url(), prefix);
}

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = Steady::now() + limit;
    while (!condition()) {
        if (Steady::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
}

// Pumps the view until it holds that many units.
bool CatchUp(FleetWatcher& watcher, std::size_t units) {
    const auto deadline = Steady::now() + std::chrono::seconds(60);
    while (watcher.State().Size() < units && Steady::now() < deadline)
        watcher.Pump(10);
    return watcher.State().Size() >= units;
}

// The CPU of everything but the benchmark's own thread (which only waits), and the broker's,
// per iteration.
class CpuCounters {
  public:
    CpuCounters() : process_(ProcessCpu()), thread_(ThreadCpu()), broker_(BrokerCpu()) {}
    void Report(benchmark::State& state, const char* own, double scale = 1e6) const {
        const double others = (ProcessCpu() - process_) - (ThreadCpu() - thread_);
        state.counters[own] =
            benchmark::Counter(others * scale, benchmark::Counter::kAvgIterations);
        state.counters["broker_cpu_us"] =
            benchmark::Counter((BrokerCpu() - broker_) * 1e6, benchmark::Counter::kAvgIterations);
    }

  private:
    double process_, thread_, broker_;
};

// A unit whose pack A moves every iteration, so that every Observe() is a new status.
struct MovingUnit {
    explicit MovingUnit(int i) { fleettest::FillSnapshot(snapshot, i); }
    void Step() {
        PackReading& a = snapshot.pack(PackId::A);
        a.percent = (a.percent + 1) % 100;
    }
    BatterySnapshot snapshot;
};

void BM_PublishStatusThroughLink(benchmark::State& state) {
    SystemClock clock;
    FleetLink link(SettingsFor("publisher"), clock);
    link.Start();
    if (!WaitUntil([&] { return link.Publisher().Counters().connected; })) {
        state.SkipWithError("the link did not connect");
        return;
    }
    MovingUnit unit(3);
    std::size_t bytes = 0;
    const CpuCounters cpu;
    for (auto _ : state) {
        const auto before = link.Publisher().Counters().acknowledged;
        unit.Step();
        link.Observe(unit.snapshot, {}, "10.0.0.3");
        if (!WaitUntil([&] { return link.Publisher().Counters().acknowledged > before; })) {
            state.SkipWithError("a status was not acknowledged");
            break;
        }
    }
    cpu.Report(state, "publisher_cpu_us");
    bytes = StatusJson(StatusFromSnapshot(unit.snapshot, {}, "publisher", "10.0.0.3", 0)).size();
    state.counters["payload_bytes"] = static_cast<double>(bytes);
    link.Stop();
}

// A bare libmosquitto client on its own network thread: publish, wait for the PUBACK.
void BM_PublishStatusBareClient(benchmark::State& state) {
    mosquitto_lib_init();
    std::atomic<int> acknowledged{0};
    mosquitto* client = mosquitto_new("bench-bare", true, &acknowledged);
    mosquitto_publish_callback_set(client, [](mosquitto*, void* counter, int) {
        static_cast<std::atomic<int>*>(counter)->fetch_add(1);
    });
    const auto settings = SettingsFor("bare");
    if (mosquitto_connect(client, settings.endpoint.host.c_str(), settings.endpoint.port, 30) !=
            MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS) {
        state.SkipWithError("the bare client did not connect");
        mosquitto_destroy(client);
        return;
    }
    MovingUnit unit(3);
    const std::string topic = std::string(kPrefix) + "/bare/status";
    const CpuCounters cpu;
    for (auto _ : state) {
        const int before = acknowledged.load();
        unit.Step();
        // The same payload as the link's, built here outside the measured thread's share.
        const std::string payload =
            StatusJson(StatusFromSnapshot(unit.snapshot, {}, "bare", "10.0.0.3", 0));
        mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, true);
        if (!WaitUntil([&] { return acknowledged.load() > before; })) {
            state.SkipWithError("a message was not acknowledged");
            break;
        }
    }
    cpu.Report(state, "publisher_cpu_us");
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
}

// The host's thread per tick: a status that changed (built, compared, written, queued) and one
// that did not (built and compared). The link is never started: nothing but the host's work.
void BM_ObserveChanged(benchmark::State& state) {
    SystemClock clock;
    FleetLink link(SettingsFor("host"), clock);
    MovingUnit unit(5);
    const auto queuedBefore = link.StatusesQueued();
    for (auto _ : state) {
        unit.Step();
        link.Observe(unit.snapshot, {}, "10.0.0.5");
    }
    if (link.StatusesQueued() - queuedBefore != static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("not every changed status was queued");
}

void BM_ObserveUnchanged(benchmark::State& state) {
    SystemClock clock;
    FleetLink link(SettingsFor("host"), clock);
    MovingUnit unit(5);
    link.Observe(unit.snapshot, {}, "10.0.0.5");
    const auto queuedBefore = link.StatusesQueued();
    for (auto _ : state)
        link.Observe(unit.snapshot, {}, "10.0.0.5");
    if (link.StatusesQueued() != queuedBefore)
        state.SkipWithError("an unchanged status was queued");
}

// One status a second, as a unit sends them, each iteration two seconds: a status at the start
// of the first, nothing in the second. status_cpu_us is the CPU of the first second less that
// of the second (the connection's cost at rest), so what is left is what one status costs
// when the code and the data are as cold as one a second leaves them; idle_cpu_us_per_s is the
// second second's. Both sides alike: the link's process without the benchmark's thread (which
// stands for the host's), and the bare client's network thread.
class SecondsOfStatus {
  public:
    // publish(): one status; acknowledged(): how many the broker acknowledged so far.
    template <typename Publish, typename Acknowledged>
    static void Run(benchmark::State& state, Publish publish, Acknowledged acknowledged) {
        double statusCpu = 0, idleCpu = 0;
        for (auto _ : state) {
            const auto start = Steady::now();
            const std::uint64_t before = acknowledged();
            const double cpu0 = OthersCpu();
            publish();
            std::this_thread::sleep_until(start + std::chrono::seconds(1));
            const double cpu1 = OthersCpu();
            std::this_thread::sleep_until(start + std::chrono::seconds(2));
            const double cpu2 = OthersCpu();
            if (acknowledged() <= before) {
                state.SkipWithError("a status was not acknowledged within its second");
                return;
            }
            statusCpu += (cpu1 - cpu0) - (cpu2 - cpu1);
            idleCpu += cpu2 - cpu1;
        }
        const auto n = static_cast<double>(state.iterations());
        state.counters["status_cpu_us"] = statusCpu * 1e6 / n;
        state.counters["idle_cpu_us_per_s"] = idleCpu * 1e6 / n;
    }

  private:
    // Everything but the benchmark's own thread.
    static double OthersCpu() { return ProcessCpu() - ThreadCpu(); }
};

void BM_StatusEverySecondLink(benchmark::State& state) {
    SystemClock clock;
    FleetLink link(SettingsFor("every-second"), clock);
    link.Start();
    if (!WaitUntil([&] { return link.Publisher().Counters().connected; })) {
        state.SkipWithError("the link did not connect");
        return;
    }
    MovingUnit unit(7);
    SecondsOfStatus::Run(
        state,
        [&] {
            unit.Step();
            link.Observe(unit.snapshot, {}, "10.0.0.7");
        },
        [&] { return link.Publisher().Counters().acknowledged; });
    link.Stop();
}

// The same with a bare libmosquitto client on its own network thread (mosquitto_loop_start):
// the payload is built on the benchmark's thread, as the link's is on the host's.
void BM_StatusEverySecondBareClient(benchmark::State& state) {
    mosquitto_lib_init();
    std::atomic<std::uint64_t> acknowledged{0};
    mosquitto* client = mosquitto_new("bench-bare-every-second", true, &acknowledged);
    mosquitto_publish_callback_set(client, [](mosquitto*, void* counter, int) {
        static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(1);
    });
    const auto settings = SettingsFor("bare-every-second");
    if (mosquitto_connect(client, settings.endpoint.host.c_str(), settings.endpoint.port, 30) !=
            MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS) {
        state.SkipWithError("the bare client did not connect");
        mosquitto_destroy(client);
        return;
    }
    MovingUnit unit(7);
    const std::string topic = std::string(kPrefix) + "/bare-every-second/status";
    SecondsOfStatus::Run(
        state,
        [&] {
            unit.Step();
            const std::string payload =
                StatusJson(StatusFromSnapshot(unit.snapshot, {}, "bare", "10.0.0.7", 0));
            mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), 1, true);
        },
        [&] { return acknowledged.load(); });
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
}

// Connected units with nothing to say, one second per iteration: what a unit costs at rest.
void BM_IdleUnitsPerSecond(benchmark::State& state) {
    SystemClock clock;
    std::vector<std::unique_ptr<FleetLink>> links;
    for (int i = 0; i < kIdleUnits; ++i) {
        links.push_back(
            std::make_unique<FleetLink>(SettingsFor(fleettest::UnitName("idle", i)), clock));
        links.back()->Start();
    }
    for (const auto& link : links) {
        if (!WaitUntil([&] { return link->Publisher().Counters().connected; })) {
            state.SkipWithError("an idle unit did not connect");
            return;
        }
    }
    const CpuCounters cpu;
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu.Report(state, "unit_cpu_us_per_s", 1e6 / kIdleUnits);
    state.counters["broker_cpu_us"] = benchmark::Counter(
        state.counters["broker_cpu_us"].value / kIdleUnits, benchmark::Counter::kDefaults);
    for (auto& link : links)
        link->Stop();
}

// The broker holds kViewUnits retained statuses, published once by a bare client that waits
// for every acknowledgement.
bool FillTheBroker() {
    std::atomic<int> acknowledged{0};
    mosquitto* client = mosquitto_new("bench-fill", true, &acknowledged);
    mosquitto_publish_callback_set(client, [](mosquitto*, void* counter, int) {
        static_cast<std::atomic<int>*>(counter)->fetch_add(1);
    });
    const auto settings = SettingsFor("fill");
    if (mosquitto_connect(client, settings.endpoint.host.c_str(), settings.endpoint.port, 30) !=
        MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(client);
        return false;
    }
    for (int i = 0; i <= kViewUnits; ++i) {
        BatterySnapshot snapshot;
        fleettest::FillSnapshot(snapshot, i);
        const std::string name = fleettest::UnitName("unit", i % kViewUnits);
        const std::string payload =
            StatusJson(StatusFromSnapshot(snapshot, fleettest::CountdownFor(snapshot, i), name,
                                          fleettest::UnitAddress(i), std::time(nullptr)));
        const std::string topic =
            std::string(i < kViewUnits ? kViewPrefix : kOneUnitPrefix) + "/" + name + "/status";
        mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, true);
        mosquitto_loop(client, 0, 1);
    }
    const auto deadline = Steady::now() + std::chrono::seconds(60);
    while (acknowledged.load() <= kViewUnits && Steady::now() < deadline)
        mosquitto_loop(client, 10, 1);
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    return acknowledged.load() == kViewUnits + 1;
}

// Connect, subscribe and take in every retained status: until the last unit is in, without the
// quiet moment that `tesl --fleet --json` waits for after it.
void BM_ViewCatchUp(benchmark::State& state) {
    const double brokerBefore = BrokerCpu();
    for (auto _ : state) {
        FleetWatcher watcher(SettingsFor("view", kViewPrefix));
        if (!CatchUp(watcher, kViewUnits)) {
            state.SkipWithError(("the view got " + std::to_string(watcher.State().Size()) +
                                 " of the retained statuses")
                                    .c_str());
            break;
        }
    }
    state.counters["broker_cpu_us"] =
        benchmark::Counter((BrokerCpu() - brokerBefore) * 1e6, benchmark::Counter::kAvgIterations);
}

// A child process of the benchmark's, its output to /dev/null; its exit status and peak
// resident memory (KiB), or nothing when it could not be started.
struct ChildRun {
    int status = -1;
    long maxRssKib = 0;
    std::string output;
};
std::optional<ChildRun> RunChild(const std::vector<std::string>& argv, bool keepOutput) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (keepOutput && pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keepOutput)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    if (keepOutput) {
        close(pipeFds[1]);
        if (rc == 0) {
            char buffer[512];
            ssize_t n;
            while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
                run.output.append(buffer, static_cast<std::size_t>(n));
        }
        close(pipeFds[0]);
    }
    if (rc != 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return std::nullopt;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.maxRssKib = usage.ru_maxrss;
    return run;
}

// The peak resident memory (KiB) of a program run to its end, its output to /dev/null; nothing
// when it failed. Read from the program's own /proc entry as it exits (traced, stopped at its
// exit): the rusage of a child would also count the memory of this process, which it shares
// until its exec.
std::optional<long> PeakMemoryKib(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execve(args[0], args.data(), environ);
        _exit(127);
    }
    std::optional<long> peak;
    int status = 0;
    bool first = true;
    while (waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status) || WIFSIGNALED(status))
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : std::nullopt;
        if (!WIFSTOPPED(status))
            continue;
        int deliver = 0;
        if (first && WSTOPSIG(status) == SIGTRAP) {
            first = false;  // after its exec
            ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                   reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/status");
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("VmHWM:", 0) == 0)
                    peak = std::stol(line.substr(6));
            }
        } else {
            deliver = WSTOPSIG(status);
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    return std::nullopt;
}

// mosquitto_sub taking in the same retained set, QoS 1 like the view, until it has them all.
std::vector<std::string> MosquittoSubArgs(int run) {
    return {kMosquittoSub,
            "-h",
            "127.0.0.1",
            "-p",
            std::to_string(g_broker->Port()),
            "-i",
            "bench-sub-" + std::to_string(getpid()) + "-" + std::to_string(run),
            "-q",
            "1",
            "-t",
            std::string(kViewPrefix) + "/+/+",
            "-C",
            std::to_string(kViewUnits),
            "-W",
            "60"};
}

void BM_MosquittoSubCatchUp(benchmark::State& state) {
    long maxRss = 0;
    int run = 0;
    for (auto _ : state) {
        const auto child = RunChild(MosquittoSubArgs(run++), false);
        state.PauseTiming();
        const auto peak = PeakMemoryKib(MosquittoSubArgs(run++));
        state.ResumeTiming();
        if (!child || child->status != 0 || !peak) {
            state.SkipWithError("mosquitto_sub did not get the retained set");
            return;
        }
        maxRss = std::max(maxRss, *peak);
    }
    state.counters["max_rss_kib"] = static_cast<double>(maxRss);
}

// `tesl --fleet --json` itself: the whole program, its designed quiet wait after the last
// retained status included, on the 10,000 units; its peak resident memory over that of the
// same program on a fleet of one (run outside the timing) gives the memory per unit of
// everything the process holds for them, the document it writes included.
// TESL_FLEET_BENCH_PROGRAM=PATH measures another tesl (an earlier build, say) instead.
std::vector<std::string> ProgramJsonArgs(const char* prefix) {
    const char* other = std::getenv("TESL_FLEET_BENCH_PROGRAM");
    return {other != nullptr && *other != '\0' ? other : TESL_BINARY, "--fleet", "--json",
            "--prefix", prefix};
}
void BM_ProgramJsonFleet(benchmark::State& state) {
    long fleetKib = 0, oneKib = 0;
    for (auto _ : state) {
        const auto timed = RunChild(ProgramJsonArgs(kViewPrefix), false);
        state.PauseTiming();
        const auto fleet = PeakMemoryKib(ProgramJsonArgs(kViewPrefix));
        const auto one = PeakMemoryKib(ProgramJsonArgs(kOneUnitPrefix));
        state.ResumeTiming();
        if (!timed || timed->status != 0 || !fleet || !one) {
            state.SkipWithError("tesl --fleet --json failed");
            return;
        }
        fleetKib = std::max(fleetKib, *fleet);
        oneKib = std::max(oneKib, *one);
    }
    state.counters["max_rss_kib"] = static_cast<double>(fleetKib);
    state.counters["bytes_per_unit"] =
        static_cast<double>(fleetKib - oneKib) * 1024.0 / (kViewUnits - 1);
}

// The view's resident memory in a process of its own (the benchmark's program, run with
// kMemoryChildFlag): everything the process holds for the units, over one with a unit.
void BM_ViewMemoryPerUnit(benchmark::State& state) {
    double perUnit = 0, peakKib = 0;
    for (auto _ : state) {
        const auto child = RunChild({"/proc/self/exe", kMemoryChildFlag, g_broker->Url()}, true);
        double bytes = 0, peak = 0;
        if (!child || child->status != 0 ||
            std::sscanf(child->output.c_str(), "%lf %lf", &bytes, &peak) != 2) {
            state.SkipWithError(("the view's memory was not measured: " +
                                 (child ? child->output : std::string("no child")))
                                    .c_str());
            return;
        }
        perUnit += bytes;
        peakKib = std::max(peakKib, peak);
    }
    state.counters["bytes_per_unit"] = perUnit / static_cast<double>(state.iterations());
    state.counters["max_rss_kib"] = peakKib;
}

// /proc/self/status's line of that name, in KiB.
long StatusKib(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    }
    return 0;
}

// The child of BM_ViewMemoryPerUnit: a view that caught up on one unit sets the baseline (the
// libraries, the connection, the code paths all in use), then the peak resident memory of a
// view catching up on the whole fleet is measured over it. Prints bytes per unit and the peak.
int ViewMemoryChild(const std::string& url) {
    {
        FleetWatcher one(SettingsFor("view", url, kOneUnitPrefix));
        if (!CatchUp(one, 1)) {
            std::printf("the one-unit view did not catch up\n");
            return 1;
        }
    }
    const long baseKib = StatusKib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    FleetWatcher watcher(SettingsFor("view", url, kViewPrefix));
    if (!CatchUp(watcher, kViewUnits)) {
        std::printf("the view got %zu of the retained statuses\n", watcher.State().Size());
        return 1;
    }
    const long peakKib = std::max(StatusKib("VmHWM"), StatusKib("VmRSS"));
    std::printf("%.1f %ld\n", static_cast<double>(peakKib - baseKib) * 1024.0 / (kViewUnits - 1),
                peakKib);
    return 0;
}

const FleetState& ViewState() {
    static FleetState* state = [] {
        auto* s = new FleetState(kViewPrefix);
        FleetWatcher watcher(SettingsFor("view", kViewPrefix));
        const auto deadline = Steady::now() + std::chrono::seconds(60);
        while (watcher.State().Size() < static_cast<std::size_t>(kViewUnits) &&
               Steady::now() < deadline)
            watcher.Pump(10);
        *s = watcher.State();
        return s;
    }();
    return *state;
}

void BM_ViewRefresh(benchmark::State& state) {
    const FleetState& fleet = ViewState();
    if (fleet.Size() != static_cast<std::size_t>(kViewUnits)) {
        state.SkipWithError("the view state is not complete");
        return;
    }
    const std::int64_t now = std::time(nullptr);
    for (auto _ : state) {
        const std::string table = RenderFleetTable(fleet, now, {"Fleet bench", 50, 160});
        benchmark::DoNotOptimize(table.data());
        if (table.find("more units") == std::string::npos) {
            state.SkipWithError("the table does not count the units it leaves out");
            break;
        }
    }
}

// The floor of any ranked refresh: sorting as many (rank, charge, name) rows.
void BM_BareSortOfAsManyRows(benchmark::State& state) {
    std::vector<std::tuple<int, int, std::string>> rows;
    for (int i = 0; i < kViewUnits; ++i)
        rows.emplace_back(i % 7, (i * 37) % 300, fleettest::UnitName("unit", i));
    for (auto _ : state) {
        std::vector<const std::tuple<int, int, std::string>*> order;
        order.reserve(rows.size());
        for (const auto& row : rows)
            order.push_back(&row);
        std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return *a < *b; });
        benchmark::DoNotOptimize(order.data());
    }
}

void BM_ViewTakesOneStatus(benchmark::State& state) {
    FleetState fleet(kPrefix);
    BatterySnapshot snapshot;
    fleettest::FillSnapshot(snapshot, 11);
    const std::string payload =
        StatusJson(StatusFromSnapshot(snapshot, {}, "u", "10.0.0.11", std::time(nullptr)));
    const std::string topic = std::string(kPrefix) + "/u/status";
    for (auto _ : state) {
        if (!fleet.Apply(topic, payload)) {
            state.SkipWithError("the status was not taken");
            break;
        }
    }
}

void BM_ViewJson(benchmark::State& state) {
    const FleetState& fleet = ViewState();
    const std::int64_t now = std::time(nullptr);
    for (auto _ : state) {
        const std::string json = FleetStateJson(fleet, now);
        benchmark::DoNotOptimize(json.data());
    }
}

BENCHMARK(BM_PublishStatusThroughLink)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_PublishStatusBareClient)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_ObserveChanged);
BENCHMARK(BM_ObserveUnchanged);
BENCHMARK(BM_StatusEverySecondLink)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusEverySecondBareClient)
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleUnitsPerSecond)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewCatchUp)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MosquittoSubCatchUp)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewMemoryPerUnit)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramJsonFleet)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSortOfAsManyRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViewTakesOneStatus);
BENCHMARK(BM_ViewJson)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tesl::fleet

int main(int argc, char** argv) {
    using benchsupport::Quantity;
    if (argc == 3 && std::string(argv[1]) == tesl::fleet::kMemoryChildFlag)
        return tesl::fleet::ViewMemoryChild(argv[2]);
    if (!fleettest::MosquittoAvailable()) {
        std::fprintf(stderr, "fleet bench: mosquitto is not installed\n");
        return 1;
    }
    // Quiet, and a queue per subscriber that holds the fleet, as a site's broker needs it for
    // a view to catch up (Mosquitto's default of 1000 would drop most of the 10,000).
    fleettest::BrokerTuning tuning;
    tuning.quiet = true;
    tuning.extraConfig = "max_queued_messages 20000\n";
    fleettest::MosquittoBroker broker({}, tuning);
    if (!broker.Running()) {
        std::fprintf(stderr, "fleet bench: %s\n", broker.Error().c_str());
        return 1;
    }
    tesl::fleet::g_broker = &broker;
    // `tesl --fleet` reads the broker from a Fleet.ini of its own, in a folder of the run's.
    char folder[] = "/tmp/tesl-fleet-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::fprintf(stderr, "fleet bench: no temporary folder\n");
        return 1;
    }
    const std::string config = std::string(folder) + "/config";
    std::filesystem::create_directories(config + "/Zav");
    std::ofstream(config + "/Zav/Fleet.ini") << "[Fleet]\nURL=" << broker.Url() << "\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
    setenv("TESL_FLEET_SYSTEM_FILE", (std::string(folder) + "/none/Fleet.ini").c_str(), 1);
    struct RemoveFolder {
        std::string path;
        ~RemoveFolder() { std::filesystem::remove_all(path); }
    } removeFolder{folder};
    if (!tesl::fleet::FillTheBroker()) {
        std::fprintf(stderr, "fleet bench: cannot fill the broker\n");
        return 1;
    }
    return benchsupport::RunWithGoals(
        argc, argv,
        {
            {.row = "status published, publisher thread CPU / bare client",
             .measured = "BM_PublishStatusThroughLink",
             .baseline = "BM_PublishStatusBareClient",
             .limit = 1.5,
             .quantity = Quantity::Counter,
             .counter = "publisher_cpu_us"},
            {.row = "status published, broker CPU / bare client's",
             .measured = "BM_PublishStatusThroughLink",
             .baseline = "BM_PublishStatusBareClient",
             .quantity = Quantity::Counter,
             .counter = "broker_cpu_us"},
            {.row = "status published, time / bare client",
             .measured = "BM_PublishStatusThroughLink",
             .baseline = "BM_PublishStatusBareClient"},
            {.row = "host tick, unchanged / changed status",
             .measured = "BM_ObserveUnchanged",
             .baseline = "BM_ObserveChanged",
             .quantity = Quantity::CpuTime},
            {.row = "idle unit, CPU us per second",
             .measured = "BM_IdleUnitsPerSecond",
             .quantity = Quantity::Counter,
             .counter = "unit_cpu_us_per_s"},
            {.row = "view refresh, 10000 units (ns)",
             .measured = "BM_ViewRefresh",
             .limit = 20e6,
             .quantity = Quantity::CpuTime},
            {.row = "view refresh / bare sort of 10000 rows",
             .measured = "BM_ViewRefresh",
             .baseline = "BM_BareSortOfAsManyRows",
             .quantity = Quantity::CpuTime},
            {.row = "status at 1/s, publisher CPU less its idle second / bare client's",
             .measured = "BM_StatusEverySecondLink",
             .baseline = "BM_StatusEverySecondBareClient",
             .limit = 1.3,
             .quantity = Quantity::Counter,
             .counter = "status_cpu_us"},
            {.row = "status at 1/s, idle second: publisher CPU / bare client's",
             .measured = "BM_StatusEverySecondLink",
             .baseline = "BM_StatusEverySecondBareClient",
             .quantity = Quantity::Counter,
             .counter = "idle_cpu_us_per_s"},
            {.row = "view catch-up, 10000 retained units (ns)", .measured = "BM_ViewCatchUp"},
            {.row = "view catch-up, 10000 retained units / mosquitto_sub",
             .measured = "BM_ViewCatchUp",
             .baseline = "BM_MosquittoSubCatchUp",
             .limit = 2.0},
            {.row = "tesl --fleet --json, 10000 units (ns, its quiet wait included)",
             .measured = "BM_ProgramJsonFleet"},
            {.row = "tesl --fleet --json, 10000 units / mosquitto_sub",
             .measured = "BM_ProgramJsonFleet",
             .baseline = "BM_MosquittoSubCatchUp"},
            {.row = "tesl --fleet --json, memory per unit, bytes (10000 units)",
             .measured = "BM_ProgramJsonFleet",
             .limit = 2048,
             .quantity = Quantity::Counter,
             .counter = "bytes_per_unit"},
            {.row = "tesl --fleet --json, peak memory / mosquitto_sub's (KiB)",
             .measured = "BM_ProgramJsonFleet",
             .baseline = "BM_MosquittoSubCatchUp",
             .quantity = Quantity::Counter,
             .counter = "max_rss_kib"},
            {.row = "view state alone, memory per unit, bytes (10000 units)",
             .measured = "BM_ViewMemoryPerUnit",
             .quantity = Quantity::Counter,
             .counter = "bytes_per_unit"},
        },
        3);
}
