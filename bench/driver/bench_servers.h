// The servers the driver benchmarks talk to, started once per program and kept for all
// repetitions: this build's daemon on the simulated EC, the daemon named by
// ORVANE_BENCH_BASELINE_DAEMON (another orvane.sys, for example the one of an earlier
// version, measured side by side in the same run), the bare threaded echo server, the
// epoll echo server with one global lock per request, and the same epoll server running the
// daemon's transaction of a byte read on a simulated EC under that lock.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <string>

#include "epoll_echo_server.h"
#include "sim_daemon.h"
#include "threaded_echo_server.h"

namespace driverbench {

using orvane::testing::SimDaemon;

orvane::testing::SimDaemon& CurrentDaemon();
// Nothing when ORVANE_BENCH_BASELINE_DAEMON is not set.
orvane::testing::SimDaemon* BaselineDaemon();
benchsupport::ThreadedEchoServer& EchoServer();
benchsupport::EpollEchoServer& GlobalLockEchoServer();
benchsupport::EpollEchoServer& TransactionEchoServer();

// Starts the echo servers before any benchmark thread exists (they fork).
void StartEchoServer();

// Takes every descriptor the system grants (benchmarks that hold thousands of connections).
void RaiseDescriptorLimit();

// The CPU the serving process spent per iteration of the timed loop (of all threads, when the
// benchmark runs on several: thread 0 reads the clock before and after the loop, and the loop
// ends for all threads together).
class ServerCpu {
  public:
    explicit ServerCpu(pid_t pid);
    void Report(benchmark::State& state) const;

  private:
    pid_t pid_;
    double start_;
};

// Register the benchmarks of the baseline daemon (call only when BaselineDaemon() is set).
void RegisterBaselineClients();
void RegisterBaselineIdle();

// The resident memory of a process, in KiB; -1 when it cannot be read.
double ResidentKiB(pid_t pid);

}  // namespace driverbench
