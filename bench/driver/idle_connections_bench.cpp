// A fresh client's read (connect, one EC byte read, close) while other connections sit idle,
// 0, 1000 and 5000 of them, each on a daemon of its own that holds them; daemon_rss_kib is the
// daemon's resident memory with them open.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "bench_servers.h"
#include "lean_device_client.h"

namespace driverbench {
namespace {

using orvane::testing::SimDaemon;
using orvane::testing::SimDaemonOptions;

// A daemon and the idle connections it holds, each of which has read one byte (so the daemon
// has taken it in).
struct IdleSet {
    std::unique_ptr<SimDaemon> daemon;
    std::vector<std::unique_ptr<benchsupport::LeanDeviceClient>> connections;
    int held = 0;  // connections the daemon served
};

IdleSet& IdleDaemon(bool baseline, int idle) {
    static std::map<std::pair<bool, int>, IdleSet> sets;
    IdleSet& set = sets[{baseline, idle}];
    if (set.daemon)
        return set;
    SimDaemonOptions options;
    // Both daemons hold every idle connection of the one account the benchmark runs as.
    if (baseline)
        options.binary = std::getenv("ORVANE_BENCH_BASELINE_DAEMON");
    options.extraArgs = {"--connections-per-account", std::to_string(idle + 100)};
    set.daemon = std::make_unique<SimDaemon>(options);
    if (!set.daemon->Running())
        return set;
    for (int i = 0; i < idle; ++i) {
        auto client = std::make_unique<benchsupport::LeanDeviceClient>(set.daemon->DevicePath());
        if (client->Connected() && client->ReadEcByte(0x0010))
            ++set.held;
        set.connections.push_back(std::move(client));
    }
    return set;
}

void FreshClientRead(benchmark::State& state, bool baseline) {
    const int idle = static_cast<int>(state.range(0));
    IdleSet& set = IdleDaemon(baseline, idle);
    if (!set.daemon->Running()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    const double rss = ResidentKiB(set.daemon->Pid());
    if (set.held < idle) {
        const std::string text = "the daemon served " + std::to_string(set.held) + " of " +
                                 std::to_string(idle) + " connections (resident " +
                                 std::to_string(static_cast<long>(rss)) + " KiB)";
        state.SkipWithError(text.c_str());
        return;
    }
    for (auto _ : state) {
        benchsupport::LeanDeviceClient client(set.daemon->DevicePath());
        const auto value = client.ReadEcByte(0x0010);
        if (!value) {
            state.SkipWithError("a fresh client was not served");
            return;
        }
        benchmark::DoNotOptimize(*value);
    }
    state.counters["daemon_rss_kib"] = ResidentKiB(set.daemon->Pid());
}

void BM_FreshClientRead(benchmark::State& state) {
    FreshClientRead(state, false);
}
BENCHMARK(BM_FreshClientRead)->ArgName("idle")->Arg(0)->Arg(1000)->Arg(5000)->UseRealTime();

void BM_BaselineFreshClientRead(benchmark::State& state) {
    FreshClientRead(state, true);
}

}  // namespace

void RegisterBaselineIdle() {
    benchmark::RegisterBenchmark("BM_BaselineFreshClientRead", BM_BaselineFreshClientRead)
        ->ArgName("idle")
        ->Arg(0)
        ->Arg(1000)
        ->Arg(5000)
        ->UseRealTime();
}

}  // namespace driverbench
