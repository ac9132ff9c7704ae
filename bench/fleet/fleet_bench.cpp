// The fleet link's cost on a real Mosquitto on loopback (started by the program), each beside
// the floor it is judged against in the same run:
//   - one status published and acknowledged: the link's publisher thread beside a bare
//     libmosquitto client publishing the same payload with the same QoS (its network thread);
//     the broker's CPU per status on both sides
//   - the host's side per 500 ms tick: a changed status (built, compared, written, queued)
//     and an unchanged one (compared only)
//   - one connected, idle unit: CPU per second of the unit's process and of the broker
//   - the fleet view with 10,000 retained units: catching up on a fresh connection, one
//     refresh of the table (ranking and rendering) beside a bare sort of as many rows, one
//     incoming status, and the JSON output
#include <benchmark/benchmark.h>
#include <mosquitto.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>

#include "bench_goals.h"
#include "manager/core/clock.h"
#include "manager/fleet/fleet_link.h"
#include "manager/fleet/fleet_state.h"
#include "manager/fleet/fleet_view_text.h"
#include "manager/fleet/fleet_watcher.h"
#include "tests/fleet/simulated_units.h"
#include "tests/fleet/support/mosquitto_broker.h"

namespace tesl::fleet {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int kViewUnits = 10000;
constexpr int kIdleUnits = 20;
constexpr const char* kPrefix = "bench";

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

FleetSettings SettingsFor(const std::string& unit) {
    FleetSettings settings;
    settings.url = g_broker->Url();
    settings.endpoint = *ParseBrokerUrl(settings.url, nullptr);
    settings.prefix = kPrefix;
    settings.unit = unit;
    return settings;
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
    for (int i = 0; i < kViewUnits; ++i) {
        BatterySnapshot snapshot;
        fleettest::FillSnapshot(snapshot, i);
        const std::string name = fleettest::UnitName("unit", i);
        const std::string payload =
            StatusJson(StatusFromSnapshot(snapshot, fleettest::CountdownFor(snapshot, i), name,
                                          fleettest::UnitAddress(i), std::time(nullptr)));
        const std::string topic = std::string(kPrefix) + "/" + name + "/status";
        mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, true);
        mosquitto_loop(client, 0, 1);
    }
    const auto deadline = Steady::now() + std::chrono::seconds(60);
    while (acknowledged.load() < kViewUnits && Steady::now() < deadline)
        mosquitto_loop(client, 10, 1);
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    return acknowledged.load() == kViewUnits;
}

// Connect, subscribe and take in every retained status.
void BM_ViewCatchUp(benchmark::State& state) {
    const double brokerBefore = BrokerCpu();
    for (auto _ : state) {
        FleetWatcher watcher(SettingsFor("view"));
        const auto deadline = Steady::now() + std::chrono::seconds(60);
        while (watcher.State().Size() < static_cast<std::size_t>(kViewUnits) &&
               Steady::now() < deadline)
            watcher.Pump(10);
        if (watcher.State().Size() < static_cast<std::size_t>(kViewUnits)) {
            state.SkipWithError(("the view got " + std::to_string(watcher.State().Size()) +
                                 " of the retained statuses")
                                    .c_str());
            break;
        }
    }
    state.counters["broker_cpu_us"] =
        benchmark::Counter((BrokerCpu() - brokerBefore) * 1e6, benchmark::Counter::kAvgIterations);
}

const FleetState& ViewState() {
    static FleetState* state = [] {
        auto* s = new FleetState(kPrefix);
        FleetWatcher watcher(SettingsFor("view"));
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
BENCHMARK(BM_IdleUnitsPerSecond)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewCatchUp)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSortOfAsManyRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViewTakesOneStatus);
BENCHMARK(BM_ViewJson)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tesl::fleet

int main(int argc, char** argv) {
    using benchsupport::Quantity;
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
            {.row = "view catch-up, 10000 retained units (ns)", .measured = "BM_ViewCatchUp"},
        },
        3);
}
