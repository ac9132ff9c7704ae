// One account floods the EC: 1024 connections of a second account (a forked child under uid
// kFloodUid) read an address that times out on the counted build (0x9000), each sending its
// next request as soon as its reply is in. Beside it, Tesl's working tick (73 EC reads over one
// connection, as the monitor cycle issues them) and a fresh read (connect, one read, close) are
// timed against the same on a quiet daemon, interleaved in one run. With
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
#include "orvane_wire.h"
#include "server/unix_socket.h"

namespace driverbench {
namespace {

constexpr uid_t kFloodUid = 41050;
constexpr int kFloodConnections = 1024;
constexpr int kTickReads = 73;
constexpr std::uint16_t kTimingOutAddress = 0x9000;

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
    std::vector<Goal> goals = {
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
    return benchsupport::RunWithGoals(argc, argv, goals, 5);
}
