#include "bench_servers.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "device/orvane_device.h"
#include "ec/build_profile.h"
#include "echo_peer.h"
#include "sim/simulated_ec.h"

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

benchsupport::EpollEchoServer& TransactionEchoServer() {
    // The daemon's device over a simulated EC of its own: each request's record is read from
    // the EC by the dispatch routine, as the daemon does, inside the server's one lock.
    struct Device {
        orvane::sim::SimulatedEc ec{true};
        orvane::OrvaneDevice device{ec, orvane::kCountedProfile};
        orvane::IoRequest request;
    };
    static benchsupport::EpollEchoServer server(
        [device = std::make_shared<Device>()](std::uint8_t* record) {
            orvane::IoRequest& io = device->request;
            io.majorFunction = orvane::wire::kMajorDeviceControl;
            io.controlCode = orvane::wire::kIoctlEcReadByte;
            io.outputBufferLength = 3;
            io.inputBufferLength = 3;
            io.systemBuffer.assign(record, record + 3);
            device->device.DispatchRequest(io);
            std::copy_n(io.systemBuffer.begin(), 3, record);
        });
    return server;
}

void StartEchoServer() {
    EchoServer();
    GlobalLockEchoServer();
    TransactionEchoServer();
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
