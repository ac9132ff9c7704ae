// Cost of one working tick of the monitor cycle with three packs present, through the real
// library and daemon, against baselines run interleaved in the same program: the two-process
// echo floor of one read (a tick needs 73 of them), a single EC byte read over the same path,
// and the same tick on an in-memory register map (the cycle's own work). CPU is counted on both
// sides: the manager's thread (the CPU column) and the serving process (server_cpu_ns, the
// daemon or the echo process). Like the manager, the whole program holds one library handle,
// so the daemon serves one connection, not one left open by every run of a benchmark.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "bench_goals.h"
#include "echo_peer.h"
#include "manager/core/guarded_ec_access.h"
#include "manager/core/monitor_cycle.h"
#include "manager/core/quenta_ec_access.h"
#include "orvane_wire.h"
#include "platform/testing/message_box_recorder.h"
#include "tests/core/support/fake_clock.h"
#include "tests/core/support/fake_ec.h"
#include "tests/core/support/recording_host.h"
#include "tests/driver/support/sim_daemon.h"

namespace {

using namespace tesl;
using benchsupport::ProcessCpuNs;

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

// The program's one library handle, opened at the first use. The cycle of every run asks to
// open it again, as the manager does once at its start; a handle already open is kept.
class HeldQuentaAccess final : public EcAccess {
  public:
    bool Open() override { return ec_.HasHandle() || ec_.Open(); }
    bool ReadByte(std::uint16_t address, std::uint8_t& data) override {
        return ec_.ReadByte(address, data);
    }
    bool GetVersions(std::string& driverVersion, std::string& libraryVersion) override {
        return ec_.GetVersions(driverVersion, libraryVersion);
    }
    bool Reachable() const override { return ec_.Reachable(); }
    std::uint64_t ReadsIssued() const { return ec_.ReadsIssued(); }

  private:
    QuentaEcAccess ec_;
};

HeldQuentaAccess& Library() {
    static HeldQuentaAccess access;
    return access;
}

// A working tick is every second timer tick; the in-between tick only repaints.
// Each working tick must find the packs as the scenario set them: the total and every pack's
// remaining capacity.
void RunWorkingTicks(benchmark::State& state, EcAccess& ec, std::int32_t expectedRemaining,
                     std::int32_t expectedTotal, pid_t serverPid,
                     const std::function<std::uint64_t()>& readCount) {
    platform::testing::MessageBoxRecorder boxes;
    testing::FakeClock clock;
    testing::RecordingHost host;
    BatterySnapshot snapshot;
    AppSettings settings;
    MonitorCycle cycle(snapshot, settings, ec, clock, host);
    cycle.StartMonitor();
    const std::uint64_t before = readCount();
    const ServerCpu cpu(serverPid > 0 ? serverPid : getpid());
    for (auto _ : state) {
        if (cycle.MonitorTick(kCycleTimerId) != TickOutcome::Worked ||
            snapshot.totalPercent != expectedTotal ||
            std::any_of(kAllPacks.begin(), kAllPacks.end(), [&](PackId pack) {
                return snapshot.pack(pack).remainingCapacity != expectedRemaining;
            })) {
            state.SkipWithError("the working tick failed");
            break;
        }
        cycle.MonitorTick(kCycleTimerId);
        benchmark::DoNotOptimize(snapshot.totalPercent);
    }
    state.counters["ec_requests_per_tick"] = benchmark::Counter(
        static_cast<double>(readCount() - before), benchmark::Counter::kAvgIterations);
    if (serverPid > 0)
        cpu.Report(state);
}

void BM_SingleByteReadThroughDaemon(benchmark::State& state) {
    if (!Daemon().Running()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    platform::testing::MessageBoxRecorder boxes;
    HeldQuentaAccess& ec = Library();
    if (!ec.Open()) {
        state.SkipWithError("the library did not open");
        return;
    }
    std::uint8_t data = 0;
    const std::uint64_t before = ec.ReadsIssued();
    const ServerCpu cpu(Daemon().Pid());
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
    cpu.Report(state);
}
BENCHMARK(BM_SingleByteReadThroughDaemon)->UseRealTime();

// One read's request and reply between two bare processes.
void BM_BareTwoProcessPingPong(benchmark::State& state) {
    constexpr std::size_t kRequestSize = orvane::wire::kRequestHeaderSize + 3;
    constexpr std::size_t kReplySize = orvane::wire::kReplyHeaderSize + 3;
    benchsupport::EchoPeer peer(kReplySize);
    if (!peer.Running()) {
        state.SkipWithError("the echo process did not start");
        return;
    }
    const ServerCpu cpu(peer.Pid());
    for (auto _ : state) {
        if (!peer.RoundTrip(kRequestSize)) {
            state.SkipWithError("ping-pong failed");
            return;
        }
    }
    cpu.Report(state);
}
BENCHMARK(BM_BareTwoProcessPingPong)->UseRealTime();

void BM_WorkingTickThroughDaemon(benchmark::State& state) {
    if (!Daemon().Running()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    HeldQuentaAccess& ec = Library();
    // Three full packs: 7800 each, 300 %.
    RunWorkingTicks(state, ec, 7800, 300, Daemon().Pid(), [&] { return ec.ReadsIssued(); });
}
BENCHMARK(BM_WorkingTickThroughDaemon)->UseRealTime();

// The program's handle seen through the guard every host runs the cycle with: the tick's reads
// go to the guard's worker thread and back.
class ForwardingAccess final : public EcAccess {
  public:
    explicit ForwardingAccess(HeldQuentaAccess& inner) : inner_(inner) {}
    bool Open() override { return inner_.Open(); }
    bool ReadByte(std::uint16_t address, std::uint8_t& data) override {
        return inner_.ReadByte(address, data);
    }
    bool GetVersions(std::string& driverVersion, std::string& libraryVersion) override {
        return inner_.GetVersions(driverVersion, libraryVersion);
    }
    bool Reachable() const override { return inner_.Reachable(); }

  private:
    HeldQuentaAccess& inner_;
};

void BM_WorkingTickThroughGuard(benchmark::State& state) {
    if (!Daemon().Running()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    HeldQuentaAccess& library = Library();
    GuardedEcAccess ec(std::make_unique<ForwardingAccess>(library));
    RunWorkingTicks(state, ec, 7800, 300, Daemon().Pid(), [&] { return library.ReadsIssued(); });
}
// The worker thread's CPU counts too: the whole process is measured.
BENCHMARK(BM_WorkingTickThroughGuard)->UseRealTime()->MeasureProcessCPUTime();

void BM_WorkingTickOnRegisterMap(benchmark::State& state) {
    auto ec = std::make_unique<testing::FakeEc>();
    ec->SetName("ZAV780");
    for (PackId pack : kAllPacks)
        ec->SetPack(pack, 5000, 7800, 900, true);
    ec->SetExternalPower(true);
    // Three packs at 5000 of 7800, 64 % each; no serving process.
    RunWorkingTicks(state, *ec, 5000, 192, 0,
                    [&] { return static_cast<std::uint64_t>(ec->Reads()); });
}
BENCHMARK(BM_WorkingTickOnRegisterMap);

}  // namespace

// The round trips of one working tick.
constexpr double kReadsPerTick = 73;

int main(int argc, char** argv) {
    using benchsupport::Applies;
    using benchsupport::Quantity;
    return benchsupport::RunWithGoals(argc, argv,
                                      {
                                          {.row = "tick, manager CPU / 73 bare round trips",
                                           .measured = "BM_WorkingTickThroughDaemon",
                                           .baseline = "BM_BareTwoProcessPingPong",
                                           .baselineScale = kReadsPerTick,
                                           .limit = 1.3,
                                           .quantity = Quantity::CpuTime,
                                           .applies = Applies::OneCpu},
                                          {.row = "guarded tick, manager CPU / 73 bare round trips",
                                           .measured = "BM_WorkingTickThroughGuard",
                                           .baseline = "BM_BareTwoProcessPingPong",
                                           .baselineScale = kReadsPerTick,
                                           .quantity = Quantity::CpuTime,
                                           .applies = Applies::OneCpu},
                                          {.row = "tick, daemon CPU / 73 echo round trips",
                                           .measured = "BM_WorkingTickThroughDaemon",
                                           .baseline = "BM_BareTwoProcessPingPong",
                                           .baselineScale = kReadsPerTick,
                                           .quantity = Quantity::Counter,
                                           .counter = "server_cpu_ns"},
                                          {.row = "tick, time / 73 bare round trips",
                                           .measured = "BM_WorkingTickThroughDaemon",
                                           .baseline = "BM_BareTwoProcessPingPong",
                                           .baselineScale = kReadsPerTick},
                                          {.row = "tick, cycle's own work / whole tick",
                                           .measured = "BM_WorkingTickOnRegisterMap",
                                           .baseline = "BM_WorkingTickThroughDaemon",
                                           .quantity = Quantity::CpuTime},
                                          {.row = "tick, EC requests per working tick",
                                           .measured = "BM_WorkingTickThroughDaemon",
                                           .limit = kReadsPerTick,
                                           .quantity = Quantity::Counter,
                                           .counter = "ec_requests_per_tick"},
                                      });
}
