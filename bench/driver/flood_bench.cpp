// One account floods the EC: 1024 connections of a second account (a forked child under uid
// kFloodUid) read an address that times out on the counted build (0x9000), each sending its
// next request as soon as its reply is in. Beside it, Tesl's working tick (73 EC reads over one
// connection, as the monitor cycle issues them), the monitor cycle's own working tick through
// the library, and a fresh read (connect, one read, close) are timed against the same on a
// quiet daemon, interleaved in one run. With
// ORVANE_BENCH_BASELINE_DAEMON the other daemon is flooded alike, for the before/after ratio.
// Needs root for the second account; without it the benchmarks report an error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_goals.h"
#include "bench_servers.h"
#include "device_client.h"
#include "lean_device_client.h"
#include "manager/core/monitor_cycle.h"
#include "manager/core/quenta_ec_access.h"
#include "orvane_wire.h"
#include "platform/testing/message_box_recorder.h"
#include "server/unix_socket.h"
#include "tests/core/support/fake_clock.h"
#include "tests/core/support/recording_host.h"

namespace driverbench {
namespace {

constexpr uid_t kFloodUid = 41050;
constexpr int kFloodConnections = 1024;
constexpr int kTickReads = 73;
constexpr std::uint16_t kTimingOutAddress = 0x9000;
// Three full packs on external power, so that a working tick reads all 73 registers.
constexpr const char* kThreePacks =
    "pack A cycles 10\npack B cycles 20\npack C cycles 30\nexternal on\nbattery on\n";

// The child's loop: every connection keeps one read of the timing-out address with the daemon.
[[noreturn]] void Flood(const std::string& device) {
    const std::uint8_t record[3] = {kTimingOutAddress >> 8, kTimingOutAddress & 0xFF, 0};
    const auto request = orvane::wire::EncodeRequest(orvane::wire::kMajorDeviceControl,
                                                     orvane::wire::kIoctlEcReadByte, 3, record);
    const int epollFd = epoll_create1(0);
    for (int i = 0; i < kFloodConnections; ++i) {
        const int fd = orvane::ConnectUnix(device, SOCK_SEQPACKET);
        if (fd < 0)
            continue;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    std::uint8_t reply[64];
    epoll_event events[256];
    for (;;) {
        const int n = epoll_wait(epollFd, events, 256, 1000);
        if (getppid() == 1)
            _exit(0);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (recv(fd, reply, sizeof reply, MSG_DONTWAIT) <= 0) {
                epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                continue;
            }
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        }
    }
}

// A daemon with a flood beside it; the flood ends with the program.
class FloodedDaemon {
  public:
    explicit FloodedDaemon(const char* binary) {
        orvane::testing::SimDaemonOptions options;
        options.scenarioText = kThreePacks;
        if (binary != nullptr)
            options.binary = binary;
        daemon_ = std::make_unique<SimDaemon>(options);
        if (!daemon_->Running() || geteuid() != 0)
            return;
        chmod(daemon_->Folder().c_str(), 0711);
        chmod(daemon_->DevicePath().c_str(), 0666);
        flooder_ = fork();
        if (flooder_ == 0) {
            RaiseDescriptorLimit();
            if (setgroups(0, nullptr) != 0 || setgid(kFloodUid) != 0 || setuid(kFloodUid) != 0)
                _exit(90);
            Flood(daemon_->DevicePath());
        }
        sleep(1);  // the flood's connections are in
    }
    ~FloodedDaemon() {
        if (flooder_ > 0) {
            kill(flooder_, SIGKILL);
            waitpid(flooder_, nullptr, 0);
        }
    }
    bool Flooding() const { return flooder_ > 0 && daemon_->Running(); }
    const SimDaemon& Daemon() const { return *daemon_; }

  private:
    std::unique_ptr<SimDaemon> daemon_;
    pid_t flooder_ = -1;
};

FloodedDaemon& Flooded() {
    static FloodedDaemon flooded(nullptr);
    return flooded;
}

FloodedDaemon* FloodedBaseline() {
    static const std::unique_ptr<FloodedDaemon> flooded = [] {
        const char* binary = std::getenv("ORVANE_BENCH_BASELINE_DAEMON");
        if (binary == nullptr || *binary == '\0')
            return std::unique_ptr<FloodedDaemon>();
        return std::make_unique<FloodedDaemon>(binary);
    }();
    return flooded.get();
}

// The quiet daemon of the monitor ticks, with the same packs as the flooded one.
SimDaemon& QuietDaemon() {
    static SimDaemon daemon([] {
        orvane::testing::SimDaemonOptions options;
        options.scenarioText = kThreePacks;
        return options;
    }());
    return daemon;
}

// A library handle to `device`, opened once: the library connects at the open and keeps the
// connection, so each handle stays with its daemon.
std::unique_ptr<tesl::QuentaEcAccess> OpenLibrary(const std::string& device) {
    setenv("ORVANE_DEVICE", device.c_str(), 1);
    auto access = std::make_unique<tesl::QuentaEcAccess>();
    if (!access->Open())
        access.reset();
    return access;
}

// Working ticks of the monitor cycle (every second timer tick), each checked: three full
// packs, 300 %.
void MonitorTicks(benchmark::State& state, tesl::QuentaEcAccess* ec) {
    if (ec == nullptr) {
        state.SkipWithError("the library did not open");
        return;
    }
    platform::testing::MessageBoxRecorder boxes;
    tesl::testing::FakeClock clock;
    tesl::testing::RecordingHost host;
    tesl::BatterySnapshot snapshot;
    tesl::AppSettings settings;
    tesl::MonitorCycle cycle(snapshot, settings, *ec, clock, host);
    cycle.StartMonitor();
    for (auto _ : state) {
        if (cycle.MonitorTick(tesl::kCycleTimerId) != tesl::TickOutcome::Worked ||
            snapshot.totalPercent != 300) {
            state.SkipWithError("the working tick failed");
            return;
        }
        cycle.MonitorTick(tesl::kCycleTimerId);
    }
}

void Tick(benchmark::State& state, const std::string& device) {
    benchsupport::LeanDeviceClient client(device);
    if (!client.Connected()) {
        state.SkipWithError("cannot connect to the daemon");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kTickReads; ++i) {
            if (!client.ReadEcByte(static_cast<std::uint16_t>(0x0700 + i))) {
                state.SkipWithError("a read of the tick failed");
                return;
            }
        }
    }
}

void FreshRead(benchmark::State& state, const std::string& device) {
    for (auto _ : state) {
        benchsupport::LeanDeviceClient client(device);
        if (!client.Connected() || !client.ReadEcByte(0x0010)) {
            state.SkipWithError("the fresh read failed");
            return;
        }
    }
}

void BM_TickQuiet(benchmark::State& state) {
    Tick(state, CurrentDaemon().DevicePath());
}
BENCHMARK(BM_TickQuiet)->UseRealTime();

void BM_TickBesideFlood(benchmark::State& state) {
    if (!Flooded().Flooding()) {
        state.SkipWithError("no flood (needs root for the second account)");
        return;
    }
    Tick(state, Flooded().Daemon().DevicePath());
}
BENCHMARK(BM_TickBesideFlood)->UseRealTime();

tesl::QuentaEcAccess* g_quietLibrary = nullptr;
tesl::QuentaEcAccess* g_floodedLibrary = nullptr;

void BM_MonitorTickQuiet(benchmark::State& state) {
    MonitorTicks(state, g_quietLibrary);
}
BENCHMARK(BM_MonitorTickQuiet)->UseRealTime();

void BM_MonitorTickBesideFlood(benchmark::State& state) {
    if (!Flooded().Flooding()) {
        state.SkipWithError("no flood (needs root for the second account)");
        return;
    }
    MonitorTicks(state, g_floodedLibrary);
}
BENCHMARK(BM_MonitorTickBesideFlood)->UseRealTime();

void BM_FreshReadQuiet(benchmark::State& state) {
    FreshRead(state, CurrentDaemon().DevicePath());
}
BENCHMARK(BM_FreshReadQuiet)->UseRealTime();

void BM_FreshReadBesideFlood(benchmark::State& state) {
    if (!Flooded().Flooding()) {
        state.SkipWithError("no flood (needs root for the second account)");
        return;
    }
    FreshRead(state, Flooded().Daemon().DevicePath());
}
BENCHMARK(BM_FreshReadBesideFlood)->UseRealTime();

[[maybe_unused]] void BM_BaselineTickBesideFlood(benchmark::State& state) {
    FloodedDaemon* flooded = FloodedBaseline();
    if (flooded == nullptr || !flooded->Flooding()) {
        state.SkipWithError("the baseline daemon is not flooded");
        return;
    }
    Tick(state, flooded->Daemon().DevicePath());
}

[[maybe_unused]] void BM_BaselineFreshReadBesideFlood(benchmark::State& state) {
    FloodedDaemon* flooded = FloodedBaseline();
    if (flooded == nullptr || !flooded->Flooding()) {
        state.SkipWithError("the baseline daemon is not flooded");
        return;
    }
    FreshRead(state, flooded->Daemon().DevicePath());
}

}  // namespace
}  // namespace driverbench

int main(int argc, char** argv) {
    using benchsupport::Goal;
    using namespace driverbench;
    RaiseDescriptorLimit();
    CurrentDaemon();
    Flooded();  // forks before any benchmark thread exists
    platform::testing::MessageBoxRecorder boxes;
    const auto quietLibrary = OpenLibrary(QuietDaemon().DevicePath());
    const auto floodedLibrary = OpenLibrary(Flooded().Daemon().DevicePath());
    g_quietLibrary = quietLibrary.get();
    g_floodedLibrary = floodedLibrary.get();
    std::vector<Goal> goals = {
        {.row = "monitor tick beside a 1024-connection flood / quiet",
         .measured = "BM_MonitorTickBesideFlood",
         .baseline = "BM_MonitorTickQuiet",
         .limit = 2.0},
        {.row = "tick beside a 1024-connection flood / quiet tick",
         .measured = "BM_TickBesideFlood",
         .baseline = "BM_TickQuiet",
         .limit = 2.0},
        {.row = "fresh read beside a 1024-connection flood / quiet",
         .measured = "BM_FreshReadBesideFlood",
         .baseline = "BM_FreshReadQuiet"},
    };
    if (FloodedBaseline() != nullptr) {
        benchmark::RegisterBenchmark("BM_BaselineTickBesideFlood", BM_BaselineTickBesideFlood)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_BaselineFreshReadBesideFlood",
                                     BM_BaselineFreshReadBesideFlood)
            ->UseRealTime();
        goals.push_back({.row = "baseline daemon: tick beside the flood / quiet tick",
                         .measured = "BM_BaselineTickBesideFlood",
                         .baseline = "BM_TickQuiet"});
        goals.push_back({.row = "baseline daemon: fresh read beside the flood / quiet",
                         .measured = "BM_BaselineFreshReadBesideFlood",
                         .baseline = "BM_FreshReadQuiet"});
    }
    const int result = benchsupport::RunWithGoals(argc, argv, goals, 5);
    g_quietLibrary = g_floodedLibrary = nullptr;
    return result;
}
