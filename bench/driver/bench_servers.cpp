/*
 * Hands out the server processes the benchmarks share, each held in a function-local static: the
 * first call starts it, later calls return the same one, and it is torn down at program exit.
 * StartEchoServer touches both echo servers so that they fork early, while a daemon starts at its
 * first use. ServerCpu and ResidentKiB take a pid and read that process's figures from outside.
 */
#include "bench_servers.h"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "echo_peer.h"

namespace driverbench {

using orvane::testing::DriverBuild;
using orvane::testing::SimDaemon;
using orvane::testing::SimDaemonOptions;

SimDaemon& CurrentDaemon() {
    static SimDaemon daemon(DriverBuild::X64);
    return daemon;
}

SimDaemon* BaselineDaemon() {
    // Runs once, so the variable is read at the first call only; unset and empty both leave null
    // for the whole run.
    static const std::unique_ptr<SimDaemon> daemon = [] {
        const char* binary = std::getenv("ORVANE_BENCH_BASELINE_DAEMON");
        if (binary == nullptr || *binary == '\0')
            return std::unique_ptr<SimDaemon>();
        SimDaemonOptions options;
        options.binary = binary;
        return std::make_unique<SimDaemon>(options);
    }();
    return daemon.get();
}

benchsupport::ThreadedEchoServer& EchoServer() {
    static benchsupport::ThreadedEchoServer server;
    return server;
}

benchsupport::EpollEchoServer& GlobalLockEchoServer() {
    static benchsupport::EpollEchoServer server;
    return server;
}

void StartEchoServer() {
    EchoServer();
    GlobalLockEchoServer();
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    // Raising the soft limit up to the hard one needs no privilege, and processes forked
    // afterwards inherit it.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

ServerCpu::ServerCpu(pid_t pid) : pid_(pid), start_(benchsupport::ProcessCpuNs(pid)) {}

void ServerCpu::Report(benchmark::State& state) const {
    const double end = benchsupport::ProcessCpuNs(pid_);
    if (start_ < 0 || end < 0) {
        state.SkipWithError("cannot read the server's CPU time");
        return;
    }
    // Divided by the iterations: 5,000,000 ns over 1000 iterations reports 5000.
    state.counters["server_cpu_ns"] =
        benchmark::Counter(end - start_, benchmark::Counter::kAvgIterations);
}

double ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            double kib = -1;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

}  // namespace driverbench
