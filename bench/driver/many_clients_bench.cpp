// Many clients at once, each reading EC bytes back to back over its own connection with the
// leanest client: the daemon against the bare threaded echo server (a thread per connection,
// nothing but send and receive) and against the epoll echo server that takes one global lock
// per request (the daemon's design with nothing around it), and against that server running the
// daemon's EC transaction under its lock. The time per iteration is the wall time
// per request of all clients together (one over the throughput); server_cpu_ns is the serving
// process's CPU per request.
#include <benchmark/benchmark.h>

#include <optional>

#include "bench_servers.h"
#include "lean_device_client.h"

namespace driverbench {
namespace {

void ReadBackToBack(benchmark::State& state, const std::string& path, pid_t server) {
    benchsupport::LeanDeviceClient client(path);
    if (!client.Connected()) {
        state.SkipWithError("cannot connect to the server");
        return;
    }
    std::optional<ServerCpu> cpu;
    if (state.thread_index() == 0)
        cpu.emplace(server);
    const auto address = static_cast<std::uint16_t>(0x0700 + state.thread_index());
    for (auto _ : state) {
        const auto value = client.ReadEcByte(address);
        if (!value) {
            state.SkipWithError("read request failed");
            return;
        }
        benchmark::DoNotOptimize(*value);
    }
    if (cpu)
        cpu->Report(state);
}

void BM_EchoServerClients(benchmark::State& state) {
    if (!EchoServer().Running()) {
        state.SkipWithError("the echo server did not start");
        return;
    }
    ReadBackToBack(state, EchoServer().Path(), EchoServer().Pid());
}
BENCHMARK(BM_EchoServerClients)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_GlobalLockEchoClients(benchmark::State& state) {
    if (!GlobalLockEchoServer().Running()) {
        state.SkipWithError("the epoll echo server did not start");
        return;
    }
    ReadBackToBack(state, GlobalLockEchoServer().Path(), GlobalLockEchoServer().Pid());
}
BENCHMARK(BM_GlobalLockEchoClients)->Threads(16)->UseRealTime();

// The same server with the daemon's transaction under its lock: what serialising the EC's work,
// not only a copy, costs a server of that shape.
void BM_TransactionEchoClients(benchmark::State& state) {
    if (!TransactionEchoServer().Running()) {
        state.SkipWithError("the epoll echo server with the EC transaction did not start");
        return;
    }
    ReadBackToBack(state, TransactionEchoServer().Path(), TransactionEchoServer().Pid());
}
BENCHMARK(BM_TransactionEchoClients)->Threads(16)->UseRealTime();

void BM_DaemonClients(benchmark::State& state) {
    if (!CurrentDaemon().Running()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    ReadBackToBack(state, CurrentDaemon().DevicePath(), CurrentDaemon().Pid());
}
BENCHMARK(BM_DaemonClients)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// Registered only when ORVANE_BENCH_BASELINE_DAEMON names another daemon.
void BM_BaselineDaemonClients(benchmark::State& state) {
    SimDaemon* daemon = BaselineDaemon();
    if (daemon == nullptr || !daemon->Running()) {
        state.SkipWithError("the baseline daemon did not start");
        return;
    }
    ReadBackToBack(state, daemon->DevicePath(), daemon->Pid());
}

}  // namespace

void RegisterBaselineClients() {
    benchmark::RegisterBenchmark("BM_BaselineDaemonClients", BM_BaselineDaemonClients)
        ->Threads(1)
        ->Threads(4)
        ->Threads(16)
        ->UseRealTime();
}

}  // namespace driverbench
