// Cost of one working tick of the monitor cycle with three packs present, through the real
// library and daemon, against two baselines run side by side: a single EC byte read over the
// same path, and the same tick on an in-memory register map (the cycle's own work).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <thread>

#include "manager/core/monitor_cycle.h"
#include "manager/core/quenta_ec_access.h"
#include "platform/testing/message_box_recorder.h"
#include "tests/core/support/fake_clock.h"
#include "tests/core/support/fake_ec.h"
#include "tests/core/support/recording_host.h"
#include "tests/driver/support/sim_daemon.h"

namespace {

using namespace tesl;

// One daemon for the whole run, three full packs on external power. A function-local static,
// so that its destructor stops the daemon when the benchmark program ends.
orvane::testing::SimDaemon& Daemon() {
    static orvane::testing::SimDaemon daemon([] {
        orvane::testing::SimDaemonOptions options;
        options.scenarioText =
            "pack A cycles 10\npack B cycles 20\npack C cycles 30\n"
            "external on\nbattery on\n";
        return options;
    }());
    static const bool ready = [] {
        setenv("ORVANE_DEVICE", daemon.DevicePath().c_str(), 1);
        setenv("ORVANE_SERVICE_DB", (daemon.Folder() + "/services").c_str(), 1);
        setenv("ORVANE_SYSTEM_DIR", (daemon.Folder() + "/System32").c_str(), 1);
        for (int i = 0; i < 1000 && daemon.Control("ping").rfind("ok", 0) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    }();
    (void)ready;
    return daemon;
}

// A working tick is every second timer tick; the in-between tick only repaints.
void RunWorkingTicks(benchmark::State& state, EcAccess& ec, std::int32_t expectedTotal,
                     std::uint64_t& reads, const std::function<std::uint64_t()>& readCount) {
    platform::testing::MessageBoxRecorder boxes;
    testing::FakeClock clock;
    testing::RecordingHost host;
    BatterySnapshot snapshot;
    AppSettings settings;
    MonitorCycle cycle(snapshot, settings, ec, clock, host);
    cycle.StartMonitor();
    const std::uint64_t before = readCount();
    for (auto _ : state) {
        if (cycle.MonitorTick(kCycleTimerId) != TickOutcome::Worked ||
            snapshot.totalPercent != expectedTotal) {
            state.SkipWithError("the working tick failed");
            break;
        }
        cycle.MonitorTick(kCycleTimerId);
        benchmark::DoNotOptimize(snapshot.totalPercent);
    }
    reads = readCount() - before;
    state.counters["ec_requests_per_tick"] =
        benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kAvgIterations);
}

void BM_SingleByteReadThroughDaemon(benchmark::State& state) {
    if (!Daemon().Running()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    platform::testing::MessageBoxRecorder boxes;
    QuentaEcAccess ec;
    if (!ec.Open()) {
        state.SkipWithError("the library did not open");
        return;
    }
    std::uint8_t data = 0;
    const std::uint64_t before = ec.ReadsIssued();
    for (auto _ : state) {
        // 0x0010 of the scenario: external power and all three packs.
        if (!ec.ReadByte(0x0010, data) || (data & 0x0F) != 0x0F) {
            state.SkipWithError("the read failed");
            break;
        }
        benchmark::DoNotOptimize(data);
    }
    state.counters["ec_requests_per_tick"] = benchmark::Counter(
        static_cast<double>(ec.ReadsIssued() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SingleByteReadThroughDaemon)->UseRealTime();

void BM_WorkingTickThroughDaemon(benchmark::State& state) {
    if (!Daemon().Running()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    QuentaEcAccess ec;
    std::uint64_t reads = 0;
    // Three full packs: 300 %.
    RunWorkingTicks(state, ec, 300, reads, [&] { return ec.ReadsIssued(); });
}
BENCHMARK(BM_WorkingTickThroughDaemon)->UseRealTime();

void BM_WorkingTickOnRegisterMap(benchmark::State& state) {
    auto ec = std::make_unique<testing::FakeEc>();
    ec->SetName("ZAV780");
    for (PackId pack : kAllPacks)
        ec->SetPack(pack, 5000, 7800, 900, true);
    ec->SetExternalPower(true);
    std::uint64_t reads = 0;
    // Three packs at 5000 of 7800, 64 % each.
    RunWorkingTicks(state, *ec, 192, reads,
                    [&] { return static_cast<std::uint64_t>(ec->Reads()); });
}
BENCHMARK(BM_WorkingTickOnRegisterMap);

}  // namespace

BENCHMARK_MAIN();
