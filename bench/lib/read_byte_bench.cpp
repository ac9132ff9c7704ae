// One EC byte read through libquenta.so, on the real daemon over the simulated EC, against the
// lean floor of the same exchange: a request and a reply of the same sizes between two
// processes, with stack buffers and nothing but send and receive. Between the two, the same
// read by the leanest client of the device socket splits the cost into the daemon's share and
// the library's. All three run interleaved in one program; run it pinned to one CPU
// (taskset -c 2 quenta_bench), where the daemon and the echo process it starts share that CPU
// and the measure is steady, and unpinned, where the wake-up across CPUs varies from run to run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_goals.h"
#include "echo_peer.h"
#include "lean_device_client.h"
#include "orvane_wire.h"
#include "quenta.h"
#include "sim_daemon.h"

namespace {

namespace wire = orvane::wire;

std::unique_ptr<orvane::testing::SimDaemon> g_daemon;
constexpr std::uint16_t kAddress = 0x0010;
// The power status byte of the static-blocks scenario.
constexpr std::uint8_t kExpected = 0x0F;
// Request and reply sizes of one EC byte read on the wire.
constexpr std::size_t kReadRequestSize = wire::kRequestHeaderSize + 3;
constexpr std::size_t kReadReplySize = wire::kReplyHeaderSize + 3;

void BM_BareTwoProcessPingPong(benchmark::State& state) {
    benchsupport::EchoPeer peer(kReadReplySize);
    if (!peer.Running()) {
        state.SkipWithError("the echo process did not start");
        return;
    }
    for (auto _ : state) {
        if (!peer.RoundTrip(kReadRequestSize)) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
}
BENCHMARK(BM_BareTwoProcessPingPong)->UseRealTime();

void BM_LeanClientDeviceRead(benchmark::State& state) {
    benchsupport::LeanDeviceClient client(g_daemon->DevicePath());
    if (!client.Connected()) {
        state.SkipWithError("cannot connect to the device");
        return;
    }
    for (auto _ : state) {
        if (client.ReadEcByte(kAddress) != kExpected) {
            state.SkipWithError("device read failed or read the wrong byte");
            break;
        }
    }
}
BENCHMARK(BM_LeanClientDeviceRead)->UseRealTime();

void BM_LibraryReadByte(benchmark::State& state) {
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
BENCHMARK(BM_LibraryReadByte)->UseRealTime();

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
    using benchsupport::Applies;
    const int status = benchsupport::RunWithGoals(argc, argv,
                                                  {
                                                      {.row = "library read / bare ping-pong",
                                                       .measured = "BM_LibraryReadByte",
                                                       .baseline = "BM_BareTwoProcessPingPong",
                                                       .limit = 1.2,
                                                       .applies = Applies::OneCpu},
                                                      {.row = "lean device read / bare ping-pong",
                                                       .measured = "BM_LeanClientDeviceRead",
                                                       .baseline = "BM_BareTwoProcessPingPong"},
                                                      {.row = "library read / lean device read",
                                                       .measured = "BM_LibraryReadByte",
                                                       .baseline = "BM_LeanClientDeviceRead"},
                                                  });
    g_daemon.reset();
    return status;
}
