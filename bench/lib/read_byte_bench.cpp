// ReadByte through libquenta.so against the bare device round trip (one request message, one
// reply, no library), both on the same real daemon in one run. The library's share is the
// ratio of the two. On a busy machine run it pinned to one processor (taskset -c 2 quenta_bench):
// the daemon it starts inherits the pinning, and both sides then see the same scheduling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "device_client.h"
#include "quenta.h"
#include "sim_daemon.h"

namespace {

// On a busy machine the fastest repetition is the steadiest measure of what a call costs.
double Fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

std::unique_ptr<orvane::testing::SimDaemon> g_daemon;
constexpr std::uint16_t kAddress = 0x0010;
// The power status byte of the static-blocks scenario.
constexpr std::uint8_t kExpected = 0x0F;

void BareDeviceRoundTrip(benchmark::State& state) {
    orvane::testing::DeviceClient client;
    if (!client.Connect(g_daemon->DevicePath())) {
        state.SkipWithError("cannot connect to the device");
        return;
    }
    for (auto _ : state) {
        const auto value = client.ReadEcByte(kAddress);
        if (value != kExpected) {
            state.SkipWithError("device read failed or read the wrong byte");
            break;
        }
        benchmark::DoNotOptimize(*value);
    }
}
BENCHMARK(BareDeviceRoundTrip)
    ->Repetitions(12)
    ->ComputeStatistics("min", Fastest)
    ->ReportAggregatesOnly(true);

void LibraryReadByte(benchmark::State& state) {
    const QuentaHandle handle = Quenta_Open();
    if (handle == nullptr) {
        state.SkipWithError("Quenta_Open failed");
        return;
    }
    for (auto _ : state) {
        EcByteRecord record{0x00, static_cast<std::uint8_t>(kAddress), 0};
        if (ReadByte(handle, &record) == 0 || record.Data != kExpected) {
            state.SkipWithError("ReadByte failed or read the wrong byte");
            break;
        }
        benchmark::DoNotOptimize(record);
    }
    Quenta_Close(handle);
}
BENCHMARK(LibraryReadByte)
    ->Repetitions(12)
    ->ComputeStatistics("min", Fastest)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    g_daemon = std::make_unique<orvane::testing::SimDaemon>(
        orvane::testing::DriverBuild::X64,
        orvane::testing::SimDaemon::ScenarioPath("static-blocks.scn"));
    if (!g_daemon->Running()) {
        std::fprintf(stderr, "daemon did not start: %s\n", g_daemon->Error().c_str());
        return 1;
    }
    setenv("ORVANE_DEVICE", g_daemon->DevicePath().c_str(), 1);
    // The two are measured in alternation, so that a busy machine weighs on both alike.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_daemon.reset();
    return 0;
}
