// Driver benchmarks, each against its baseline in the same run:
//   - one EC transaction in process on the simulated EC, counted and timed waits;
//   - one read request over the real daemon's device socket, by the leanest client, against the
//     two-process echo floor of the same message sizes, in time and in the CPU the serving
//     process spends per request (the daemon against the echo process);
//   - one SysPowerInfo request against the 40 single read requests it replaces;
//   - 1, 4 and 16 clients at once against the bare threaded echo server, and 16 against the
//     epoll echo server with one global lock per request (many_clients_bench.cpp), and a fresh
//     client's read with 0, 1000 and 5000 idle connections open (idle_connections_bench.cpp); with
//     ORVANE_BENCH_BASELINE_DAEMON set, both also for that daemon, side by side.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "bench_goals.h"
#include "bench_servers.h"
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

// Runs the whole transaction in this process, with no socket or daemon. Each object is built from
// the ones declared above it, so the declaration order matters, and they are destroyed in reverse.
// Setup stays outside the timed loop.
void BM_EcTransferCounted(benchmark::State& state) {
    orvane::sim::SimulatedEc ec(true);
    orvane::CountedWait wait(ec);
    orvane::EcProtocol protocol(ec, wait, orvane::kCountedProfile);
    orvane::EcByteRecord record{0x07, 0x14, 0};
    for (auto _ : state) {
        // SkipWithError only marks the run as failed and does not leave the loop, hence the break.
        if (!protocol.EcTransfer(orvane::EcDirection::Read, record)) {
            state.SkipWithError("EC transfer failed");
            break;
        }
        // Keeps the compiler from dropping the transfer's result as unused.
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_EcTransferCounted);

// The same transfer of the same record as in BM_EcTransferCounted, but with the simulated EC, the
// wait and the profile switched to their timed forms. The goal row divides this time by the
// counted one, so a change to the record or the loop belongs in both.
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
// The three extra bytes are the record of one read: address high byte, address low byte, value. It
// travels in both directions, so request and reply differ only by their header sizes.
constexpr std::size_t kReadReplySize = orvane::wire::kReplyHeaderSize + 3;

// The floor for BM_DeviceReadRoundTrip: messages of the same sizes cross between two processes,
// but no EC work is done. The peer is given the reply size once, and each round trip names the
// request size.
void BM_BareTwoProcessPingPong(benchmark::State& state) {
    benchsupport::EchoPeer peer(kReadReplySize);
    if (!peer.Running()) {
        state.SkipWithError("the echo process did not start");
        return;
    }
    // Takes its first CPU reading here, after the peer is up, so that the cost of starting it is
    // not charged to the requests.
    const driverbench::ServerCpu cpu(peer.Pid());
    for (auto _ : state) {
        if (!peer.RoundTrip(kReadRequestSize)) {
            state.SkipWithError("ping-pong failed");
            return;
        }
    }
    // Reached only when the loop ran to its end; a failed round trip returns earlier and leaves no
    // counter.
    cpu.Report(state);
}
// The answering happens in another process, so this thread's CPU time would miss it; wall time
// covers the full round trip.
BENCHMARK(BM_BareTwoProcessPingPong)->UseRealTime();

void BM_DeviceReadRoundTrip(benchmark::State& state) {
    // The first call to CurrentDaemon may start the daemon, which happens here, before the timed
    // loop. The connection is then kept for all iterations, so connecting is not part of the
    // measured time.
    benchsupport::LeanDeviceClient client(driverbench::CurrentDaemon().DevicePath());
    if (!client.Connected()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    const driverbench::ServerCpu cpu(driverbench::CurrentDaemon().Pid());
    for (auto _ : state) {
        // Address 0x0714 is the one the in-process benchmarks put in their record as 0x07, 0x14.
        const auto value = client.ReadEcByte(0x0714);
        if (!value) {
            state.SkipWithError("read request failed");
            return;
        }
        benchmark::DoNotOptimize(*value);
    }
    // Sets the same server_cpu_ns counter as the ping-pong benchmark, which lets the goal table
    // divide the two.
    cpu.Report(state);
}
BENCHMARK(BM_DeviceReadRoundTrip)->UseRealTime();

// Fetches the information block in one request per iteration, to be set against the 40 requests
// per iteration of BM_FortySingleReadRequests.
void BM_SysPowerInfoRequest(benchmark::State& state) {
    DeviceClient client;
    if (!client.Connect(driverbench::CurrentDaemon().DevicePath())) {
        state.SkipWithError("daemon did not start");
        return;
    }
    for (auto _ : state) {
        const auto reply = client.DeviceControl(orvane::wire::kIoctlEcSysPowerInfo, 42);
        // A reply with a good status but another length than the 42 bytes asked for also ends the
        // run, so a truncated block can't pass as a fast one.
        if (!reply || reply->status != orvane::wire::kStatusSuccess || reply->output.size() != 42) {
            state.SkipWithError("information block request failed");
            return;
        }
        benchmark::DoNotOptimize(reply->output.data());
    }
}
BENCHMARK(BM_SysPowerInfoRequest)->UseRealTime();

// One iteration is the whole batch of 40 reads, not a single read, and the reported time must be
// read that way. The limit of 0.1 in the goal table thus allows the block request the time of
// about 4 single reads.
void BM_FortySingleReadRequests(benchmark::State& state) {
    benchsupport::LeanDeviceClient client(driverbench::CurrentDaemon().DevicePath());
    if (!client.Connected()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    for (auto _ : state) {
        // Reads addresses 0 to 39 one after another; each request waits for its reply before the
        // next goes out.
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

// Rows comparing this build's daemon with the baseline daemon, measured in the same run.
void AddBaselineGoals(std::vector<benchsupport::Goal>& goals) {
    // Leaves limit and applies at the defaults of Goal. An omitted counter stays empty, as in the
    // RealTime rows, which don't need one.
    const auto add = [&goals](std::string row, std::string measured, std::string baseline,
                              Quantity quantity, std::string counter = {}) {
        goals.push_back({.row = std::move(row),
                         .measured = std::move(measured),
                         .baseline = std::move(baseline),
                         .quantity = quantity,
                         .counter = std::move(counter)});
    };
    // Rows refer to benchmarks by name, so a renamed benchmark or a changed thread count must be
    // changed here too. The suffix /threads:16 comes from Threads(16) at registration.
    add("baseline daemon: 16 clients, CPU per request / threaded echo",
        "BM_BaselineDaemonClients/threads:16", "BM_EchoServerClients/threads:16", Quantity::Counter,
        "server_cpu_ns");
    add("baseline daemon: 16 clients, CPU per request / global-lock epoll echo",
        "BM_BaselineDaemonClients/threads:16", "BM_GlobalLockEchoClients/threads:16",
        Quantity::Counter, "server_cpu_ns");
    add("baseline daemon: 16 clients, time per request / global-lock epoll echo",
        "BM_BaselineDaemonClients/threads:16", "BM_GlobalLockEchoClients/threads:16",
        Quantity::RealTime);
    // Compares the baseline daemon with itself, to show how its time per request changes from 1
    // client to 16.
    add("baseline daemon: 16 clients, time per request / 1 client",
        "BM_BaselineDaemonClients/threads:16", "BM_BaselineDaemonClients/threads:1",
        Quantity::RealTime);
    // From here on this build's daemon is the measured side and the baseline daemon the divisor,
    // so a ratio below 1 means this build is cheaper: 8000 ns against 10000 ns gives 0.8.
    add("16 clients, daemon CPU per request / baseline daemon's", "BM_DaemonClients/threads:16",
        "BM_BaselineDaemonClients/threads:16", Quantity::Counter, "server_cpu_ns");
    add("16 clients, time per request / baseline daemon's", "BM_DaemonClients/threads:16",
        "BM_BaselineDaemonClients/threads:16", Quantity::RealTime);
    add("1 client, time per request / baseline daemon's", "BM_DaemonClients/threads:1",
        "BM_BaselineDaemonClients/threads:1", Quantity::RealTime);
    // These values must match the Arg values registered for both idle benchmarks. Each gives two
    // rows, six in all; "1000" becomes "/idle:1000" and pairs BM_FreshClientRead/idle:1000 with
    // BM_BaselineFreshClientRead/idle:1000.
    for (const char* idle : {"0", "1000", "5000"}) {
        const std::string arg = std::string("/idle:") + idle;
        add(std::string("fresh client read, ") + idle + " idle / baseline daemon's",
            "BM_FreshClientRead" + arg, "BM_BaselineFreshClientRead" + arg, Quantity::RealTime);
        // Same pair of benchmarks as the row above, but compared by the resident memory they store
        // under daemon_rss_kib.
        add(std::string("daemon memory, ") + idle + " idle / baseline daemon's",
            "BM_FreshClientRead" + arg, "BM_BaselineFreshClientRead" + arg, Quantity::Counter,
            "daemon_rss_kib");
    }
}

}  // namespace

int main(int argc, char** argv) {
    driverbench::RaiseDescriptorLimit();
    driverbench::StartEchoServer();
    std::vector<benchsupport::Goal> goals = {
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
        {.row = "16 clients, daemon CPU per request / threaded echo",
         .measured = "BM_DaemonClients/threads:16",
         .baseline = "BM_EchoServerClients/threads:16",
         .limit = 2.0,
         .quantity = Quantity::Counter,
         .counter = "server_cpu_ns",
         .applies = Applies::OneCpu},
        {.row = "16 clients, time per request / 1 client",
         .measured = "BM_DaemonClients/threads:16",
         .baseline = "BM_DaemonClients/threads:1",
         .limit = 1.0,
         .applies = Applies::AllCpus},
        {.row = "4 clients, time per request / 1 client",
         .measured = "BM_DaemonClients/threads:4",
         .baseline = "BM_DaemonClients/threads:1"},
        {.row = "16 clients, daemon CPU per request / global-lock epoll echo",
         .measured = "BM_DaemonClients/threads:16",
         .baseline = "BM_GlobalLockEchoClients/threads:16",
         .limit = 1.2,
         .quantity = Quantity::Counter,
         .counter = "server_cpu_ns",
         .applies = Applies::AllCpus},
        // Time per request is one over the throughput: at least 0.8x the echo's throughput.
        {.row = "16 clients, time per request / global-lock epoll echo",
         .measured = "BM_DaemonClients/threads:16",
         .baseline = "BM_GlobalLockEchoClients/threads:16",
         .limit = 1.25,
         .applies = Applies::AllCpus},
        {.row = "16 clients, time per request / threaded echo",
         .measured = "BM_DaemonClients/threads:16",
         .baseline = "BM_EchoServerClients/threads:16"},
        // The global-lock echo holds its lock for a copy; this one for the EC transaction.
        {.row = "16 clients, daemon CPU per request / epoll echo running the transaction",
         .measured = "BM_DaemonClients/threads:16",
         .baseline = "BM_TransactionEchoClients/threads:16",
         .quantity = Quantity::Counter,
         .counter = "server_cpu_ns",
         .applies = Applies::AllCpus},
        {.row = "16 clients, time per request / epoll echo running the transaction",
         .measured = "BM_DaemonClients/threads:16",
         .baseline = "BM_TransactionEchoClients/threads:16",
         .applies = Applies::AllCpus},
        {.row = "fresh client read, 1000 idle / none",
         .measured = "BM_FreshClientRead/idle:1000",
         .baseline = "BM_FreshClientRead/idle:0",
         .limit = 1.5},
        {.row = "fresh client read, 5000 idle / none",
         .measured = "BM_FreshClientRead/idle:5000",
         .baseline = "BM_FreshClientRead/idle:0",
         .limit = 1.5},
        {.row = "daemon memory, 1000 idle / none",
         .measured = "BM_FreshClientRead/idle:1000",
         .baseline = "BM_FreshClientRead/idle:0",
         .quantity = Quantity::Counter,
         .counter = "daemon_rss_kib"},
        {.row = "daemon memory, 5000 idle / none",
         .measured = "BM_FreshClientRead/idle:5000",
         .baseline = "BM_FreshClientRead/idle:0",
         .quantity = Quantity::Counter,
         .counter = "daemon_rss_kib"},
    };
    if (driverbench::BaselineDaemon() != nullptr) {
        driverbench::RegisterBaselineClients();
        driverbench::RegisterBaselineIdle();
        AddBaselineGoals(goals);
    }
    return benchsupport::RunWithGoals(argc, argv, goals);
}
