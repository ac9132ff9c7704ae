// Driver benchmarks, each against its baseline in the same run:
//   - one EC transaction in process on the simulated EC, counted and timed waits;
//   - one read request over the real daemon's device socket, by the leanest client, against the
//     two-process echo floor of the same message sizes, in time and in the CPU the serving
//     process spends per request (the daemon against the echo process);
//   - one SysPowerInfo request against the 40 single read requests it replaces.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "bench_goals.h"
#include "device_client.h"
#include "ec/ec_transaction.h"
#include "echo_peer.h"
#include "lean_device_client.h"
#include "sim/simulated_ec.h"
#include "sim_daemon.h"

namespace {

using benchsupport::Applies;
using benchsupport::ProcessCpuNs;
using benchsupport::Quantity;
using orvane::testing::DeviceClient;
using orvane::testing::DriverBuild;
using orvane::testing::SimDaemon;

void BM_EcTransferCounted(benchmark::State& state) {
    orvane::sim::SimulatedEc ec(true);
    orvane::CountedWait wait(ec);
    orvane::EcProtocol protocol(ec, wait, orvane::kCountedProfile);
    orvane::EcByteRecord record{0x07, 0x14, 0};
    for (auto _ : state) {
        if (!protocol.EcTransfer(orvane::EcDirection::Read, record)) {
            state.SkipWithError("EC transfer failed");
            break;
        }
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_EcTransferCounted);

void BM_EcTransferTimed(benchmark::State& state) {
    orvane::sim::SimulatedEc ec(false);
    orvane::ThreadTimer timer;
    std::atomic<std::uint8_t> timedOut{0};
    orvane::TimedWait wait(ec, timer, timedOut);
    orvane::EcProtocol protocol(ec, wait, orvane::kTimedProfile);
    orvane::EcByteRecord record{0x07, 0x14, 0};
    for (auto _ : state) {
        if (!protocol.EcTransfer(orvane::EcDirection::Read, record)) {
            state.SkipWithError("EC transfer failed");
            break;
        }
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_EcTransferTimed);

// Request and reply sizes of one EC byte read on the wire.
constexpr std::size_t kReadRequestSize = orvane::wire::kRequestHeaderSize + 3;
constexpr std::size_t kReadReplySize = orvane::wire::kReplyHeaderSize + 3;

// The CPU the serving process spent per iteration of the timed loop.
class ServerCpu {
  public:
    explicit ServerCpu(pid_t pid) : pid_(pid), start_(ProcessCpuNs(pid)) {}
    void Report(benchmark::State& state) const {
        const double end = ProcessCpuNs(pid_);
        if (start_ < 0 || end < 0) {
            state.SkipWithError("cannot read the server's CPU time");
            return;
        }
        state.counters["server_cpu_ns"] =
            benchmark::Counter(end - start_, benchmark::Counter::kAvgIterations);
    }

  private:
    pid_t pid_;
    double start_;
};

void BM_BareTwoProcessPingPong(benchmark::State& state) {
    benchsupport::EchoPeer peer(kReadReplySize);
    if (!peer.Running()) {
        state.SkipWithError("the echo process did not start");
        return;
    }
    const ServerCpu cpu(peer.Pid());
    for (auto _ : state) {
        if (!peer.RoundTrip(kReadRequestSize)) {
            state.SkipWithError("ping-pong failed");
            return;
        }
    }
    cpu.Report(state);
}
BENCHMARK(BM_BareTwoProcessPingPong)->UseRealTime();

SimDaemon& SharedDaemon() {
    static SimDaemon daemon(DriverBuild::X64);
    return daemon;
}

void BM_DeviceReadRoundTrip(benchmark::State& state) {
    benchsupport::LeanDeviceClient client(SharedDaemon().DevicePath());
    if (!client.Connected()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    const ServerCpu cpu(SharedDaemon().Pid());
    for (auto _ : state) {
        const auto value = client.ReadEcByte(0x0714);
        if (!value) {
            state.SkipWithError("read request failed");
            return;
        }
        benchmark::DoNotOptimize(*value);
    }
    cpu.Report(state);
}
BENCHMARK(BM_DeviceReadRoundTrip)->UseRealTime();

void BM_SysPowerInfoRequest(benchmark::State& state) {
    DeviceClient client;
    if (!client.Connect(SharedDaemon().DevicePath())) {
        state.SkipWithError("daemon did not start");
        return;
    }
    for (auto _ : state) {
        const auto reply = client.DeviceControl(orvane::wire::kIoctlEcSysPowerInfo, 42);
        if (!reply || reply->status != orvane::wire::kStatusSuccess || reply->output.size() != 42) {
            state.SkipWithError("information block request failed");
            return;
        }
        benchmark::DoNotOptimize(reply->output.data());
    }
}
BENCHMARK(BM_SysPowerInfoRequest)->UseRealTime();

void BM_FortySingleReadRequests(benchmark::State& state) {
    benchsupport::LeanDeviceClient client(SharedDaemon().DevicePath());
    if (!client.Connected()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    for (auto _ : state) {
        for (std::uint16_t a = 0; a < 40; ++a) {
            const auto value = client.ReadEcByte(a);
            if (!value) {
                state.SkipWithError("read request failed");
                return;
            }
            benchmark::DoNotOptimize(*value);
        }
    }
}
BENCHMARK(BM_FortySingleReadRequests)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::RunWithGoals(argc, argv,
                                      {
                                          {.row = "device read / bare ping-pong",
                                           .measured = "BM_DeviceReadRoundTrip",
                                           .baseline = "BM_BareTwoProcessPingPong",
                                           .limit = 1.15,
                                           .applies = Applies::OneCpu},
                                          {.row = "daemon CPU per read / echo CPU",
                                           .measured = "BM_DeviceReadRoundTrip",
                                           .baseline = "BM_BareTwoProcessPingPong",
                                           .quantity = Quantity::Counter,
                                           .counter = "server_cpu_ns"},
                                          {.row = "EC transaction, timed / counted waits",
                                           .measured = "BM_EcTransferTimed",
                                           .baseline = "BM_EcTransferCounted"},
                                          {.row = "SysPowerInfo / 40 single reads",
                                           .measured = "BM_SysPowerInfoRequest",
                                           .baseline = "BM_FortySingleReadRequests",
                                           .limit = 0.1},
                                      });
}
