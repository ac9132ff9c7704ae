// Cost of one working tick of the monitor cycle with three packs present, through the real
// library and daemon, against baselines run interleaved in the same program: the two-process
// echo floor of one read (a tick needs 73 of them), a single EC byte read over the same path,
// and the same tick on an in-memory register map (the cycle's own work). CPU is counted on both
// sides: the manager's thread (the CPU column) and the serving process (server_cpu_ns, the
// daemon or the echo process). Like the manager, the whole program holds one library handle,
// so the daemon serves one connection, not one left open by every run of a benchmark.
//
// What ships is measured too: the working tick of the host's composition (the headless runner's
// monitor with the guarded EC access of every host, the real library over the daemon's socket),
// its wake-ups and round trips to the driver per tick, against one bare list read of the tick's
// addresses plus the tick's EC transactions in process; and the idle cost of the real
// `tesl --headless` with its driver beside Network UPS Tools doing the same job for a UPS.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_goals.h"
#include "device_request_counter.h"
#include "ec/ec_transaction.h"
#include "echo_peer.h"
#include "lean_device_client.h"
#include "manager/core/battery_readers.h"
#include "manager/core/guarded_ec_access.h"
#include "manager/core/monitor_cycle.h"
#include "manager/core/monitor_ec_access.h"
#include "manager/core/quenta_ec_access.h"
#include "manager/host/headless_runner.h"
#include "orvane_wire.h"
#include "platform/testing/message_box_recorder.h"
#include "platform/testing/power_off_recorder.h"
#include "process_activity.h"
#include "sim/simulated_ec.h"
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
    // The cycle's first tick has no tick before it to learn the unit's reads from; the ticks
    // of a running cycle are measured.
    cycle.MonitorTick(kCycleTimerId);
    cycle.MonitorTick(kCycleTimerId);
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

// The addresses one working tick reads, in its order, as the readers issue them on the
// scenario's unit (three packs present).
class RecordingReader final : public EcByteReader {
  public:
    explicit RecordingReader(EcByteReader& inner) : inner_(inner) {}
    bool ReadByte(std::uint16_t address, std::uint8_t& data) override {
        addresses.push_back(address);
        return inner_.ReadByte(address, data);
    }
    std::vector<std::uint16_t> addresses;

  private:
    EcByteReader& inner_;
};

const std::vector<std::uint16_t>& TickAddresses() {
    static const std::vector<std::uint16_t> addresses = [] {
        platform::testing::MessageBoxRecorder boxes;
        if (!Daemon().Running() || !Library().Open())
            return std::vector<std::uint16_t>{};
        // A tick that knows the unit from the one before, as every tick but the first.
        const TickReads first = ReadTick(Library(), BatterySnapshot{});
        RecordingReader reader(Library());
        ReadTick(reader, first.values);
        return reader.addresses;
    }();
    return addresses;
}

// Whether the daemon answers the list read (0x8824201C); an older one refuses it.
bool DaemonKnowsListRead() {
    static const bool knows = [] {
        if (!Daemon().Running() || TickAddresses().empty())
            return false;
        benchsupport::LeanDeviceClient client(Daemon().DevicePath());
        std::vector<std::uint8_t> values(TickAddresses().size());
        return client.Connected() && client.ReadEcBytes(TickAddresses(), values);
    }();
    return knows;
}

std::uint64_t ProcessWakeUps() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_nvcsw + usage.ru_nivcsw);
}

// The host's composition on its own scheduler, as `tesl --headless` builds it (without the LAN
// exchange, the mail job and the fleet link, which are not part of a working tick), driven by
// the benchmark in place of the loop's clock: one working tick per iteration. The loop's own
// timer wake-up (one a second) is not part of it: the benchmark does not sleep.
class HostComposition {
  public:
    HostComposition()
        : ec_(MakeMonitorEcAccess()),
          runner_({{settings_, *ec_, clock_, powerOff_, nullptr, [](std::chrono::milliseconds) {}},
                   nullptr}) {
        runner_.Start(nowMs_);
        nowMs_ += kCyclePeriod.count();  // the first working tick
        // The program's first tick has no tick before it to learn the unit's reads from; the
        // benchmark measures the ticks of a running program.
        warmedUp_ = Tick();
    }
    bool WarmedUp() const { return warmedUp_; }
    ~HostComposition() { runner_.Stop(); }
    HostComposition(const HostComposition&) = delete;
    HostComposition& operator=(const HostComposition&) = delete;

    // One working tick; false when it did not read the scenario's unit in full.
    bool Tick() {
        const int before = runner_.Monitor().WorkingTicks();
        runner_.FireDueTimers(nowMs_);
        nowMs_ += kWorkingTickPeriod.count();
        const BatterySnapshot& snapshot = runner_.Snapshot();
        return runner_.Monitor().WorkingTicks() == before + 1 && snapshot.totalPercent == 300 &&
               std::all_of(kAllPacks.begin(), kAllPacks.end(), [&](PackId pack) {
                   return snapshot.pack(pack).remainingCapacity == 7800;
               });
    }

  private:
    platform::testing::MessageBoxRecorder boxes_;
    platform::testing::PowerOffRecorder powerOff_;
    SystemClock clock_;
    AppSettings settings_;
    std::unique_ptr<EcAccess> ec_;
    HeadlessRunner runner_;
    std::int64_t nowMs_ = 1'000'000;
    bool warmedUp_ = false;
};

void BM_HostWorkingTick(benchmark::State& state) {
    if (!Daemon().Running()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    HostComposition host;
    if (!host.WarmedUp()) {
        state.SkipWithError("the first working tick failed");
        return;
    }
    const std::uint64_t wakeUpsBefore = ProcessWakeUps();
    const ServerCpu cpu(Daemon().Pid());
    for (auto _ : state) {
        if (!host.Tick()) {
            state.SkipWithError("the working tick failed");
            break;
        }
    }
    state.counters["wakeups_per_tick"] = benchmark::Counter(
        static_cast<double>(ProcessWakeUps() - wakeUpsBefore), benchmark::Counter::kAvgIterations);
    cpu.Report(state);
}
// The EC worker's CPU counts: the whole process is measured.
BENCHMARK(BM_HostWorkingTick)->UseRealTime()->MeasureProcessCPUTime();

// The same composition with its library connected through the request counter: the round
// trips to the driver per working tick, counted at the library's boundary.
void BM_HostWorkingTickRoundTrips(benchmark::State& state) {
    if (!Daemon().Running()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    benchsupport::DeviceRequestCounter counter(Daemon().Folder() + "/counted-device",
                                               Daemon().DevicePath());
    if (!counter.Running()) {
        state.SkipWithError("the request counter did not start");
        return;
    }
    setenv("ORVANE_DEVICE", counter.Path().c_str(), 1);
    {
        HostComposition host;
        setenv("ORVANE_DEVICE", Daemon().DevicePath().c_str(), 1);
        if (!host.WarmedUp()) {
            state.SkipWithError("the first working tick failed");
            return;
        }
        const std::uint64_t before = counter.Requests();
        const std::uint64_t listReadsBefore = counter.ListReads();
        for (auto _ : state) {
            if (!host.Tick()) {
                state.SkipWithError("the working tick failed");
                break;
            }
        }
        state.counters["round_trips_per_tick"] = benchmark::Counter(
            static_cast<double>(counter.Requests() - before), benchmark::Counter::kAvgIterations);
        state.counters["list_reads_per_tick"] =
            benchmark::Counter(static_cast<double>(counter.ListReads() - listReadsBefore),
                               benchmark::Counter::kAvgIterations);
    }
    setenv("ORVANE_DEVICE", Daemon().DevicePath().c_str(), 1);
}
BENCHMARK(BM_HostWorkingTickRoundTrips)->UseRealTime();

// The floor of a working tick: one list read of the tick's addresses by the lean client (the
// request and reply of the same size), and the tick's EC transactions run in process on a
// simulated EC of the daemon's counted build, as the daemon runs them.
void BM_BareListReadAndTransactions(benchmark::State& state) {
    const std::vector<std::uint16_t>& addresses = TickAddresses();
    if (addresses.empty()) {
        state.SkipWithError("the tick's addresses could not be read");
        return;
    }
    if (!DaemonKnowsListRead()) {
        state.SkipWithError("not measured: the driver does not answer the list read (0x8824201C)");
        return;
    }
    benchsupport::LeanDeviceClient client(Daemon().DevicePath());
    orvane::sim::SimulatedEc ec(true);
    orvane::CountedWait wait(ec);
    orvane::EcProtocol protocol(ec, wait, orvane::kCountedProfile);
    std::vector<std::uint8_t> values(addresses.size());
    for (auto _ : state) {
        // 0x0010 first: external power and all three packs.
        if (!client.ReadEcBytes(addresses, values) || (values[0] & 0x0F) != 0x0F) {
            state.SkipWithError("the list read failed");
            break;
        }
        for (const std::uint16_t address : addresses) {
            orvane::EcByteRecord record{static_cast<std::uint8_t>(address >> 8),
                                        static_cast<std::uint8_t>(address & 0xFF), 0};
            if (!protocol.EcTransfer(orvane::EcDirection::Read, record)) {
                state.SkipWithError("EC transfer failed");
                return;
            }
            benchmark::DoNotOptimize(record);
        }
    }
}
BENCHMARK(BM_BareListReadAndTransactions);

// ---- Idle: the real program and its driver, beside Network UPS Tools -------------------------

constexpr std::chrono::seconds kIdleSettle{3};
constexpr std::chrono::seconds kIdleSpan{10};

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& output) {
    std::vector<std::string> owned = args;
    std::vector<char*> argv;
    for (std::string& arg : owned)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envOwned = env;
    std::vector<char*> envp;
    for (std::string& e : envOwned)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Ends a process this benchmark started (and the children it made): SIGTERM, then SIGKILL
// after 5 s.
void End(pid_t pid) {
    if (pid <= 0)
        return;
    const std::vector<pid_t> children = benchsupport::ChildrenOf(pid);
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (i == 499) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    for (const pid_t child : children)
        kill(child, SIGKILL);  // reparented, not ours to wait for
}

// Wake-ups and CPU of `pids` over the idle span, after the settling time; per second.
struct IdleCost {
    double wakeUpsPerSecond = 0;
    double cpuUsPerSecond = 0;  // microseconds of CPU per second: 100 is 0.01 % of a core
};

std::optional<IdleCost> MeasureIdle(const std::function<std::vector<pid_t>()>& pids) {
    std::this_thread::sleep_for(kIdleSettle);
    const std::vector<pid_t> measured = pids();
    const auto start = benchsupport::ActivityOf(measured);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kIdleSpan);
    const auto end = benchsupport::ActivityOf(measured);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!start || !end)
        return std::nullopt;
    return IdleCost{static_cast<double>(end->wakeUps - start->wakeUps) / seconds,
                    static_cast<double>(end->cpuNs - start->cpuNs) / 1000 / seconds};
}

std::string ProgramFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// `tesl --headless` as installed runs its LAN exchange: as root it runs in a network namespace
// of its own with one veth pair, so that its broadcasts (and its own, looped back) stay there.
// Other accounts run it with the exchange off.
void BM_IdleTeslHeadless(benchmark::State& state) {
    const char* chosen = std::getenv("TESL_BENCH_TESL");
    const std::string tesl = chosen != nullptr ? chosen : ProgramFolder() + "/tesl";
    orvane::testing::SimDaemonOptions options;
    options.scenarioText =
        "pack A cycles 10\npack B cycles 20\npack C cycles 30\nexternal on\nbattery on\n";
    orvane::testing::SimDaemon daemon(options);
    if (!daemon.Running()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    const std::string folder = daemon.Folder();
    const bool root = geteuid() == 0;
    std::vector<std::string> env = {
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
        "ORVANE_DEVICE=" + daemon.DevicePath(),
        "ORVANE_SERVICE_DB=" + folder + "/services",
        "ORVANE_SYSTEM_DIR=" + folder + "/System32",
        "XDG_CONFIG_HOME=" + folder + "/config",
        "XDG_DATA_HOME=" + folder + "/data",
        "XDG_RUNTIME_DIR=" + folder,
        "TESL_ALSA_DEVICE=null",
        "TESL_POWEROFF_COMMAND=true",
        "ORVANE_SYSLOG_SOCKET=off",
    };
    if (!root)
        env.push_back("TESL_LAN=off");
    std::vector<std::string> args = {tesl, "--headless"};
    if (root) {
        args = {"/usr/bin/unshare",
                "--net",
                "/bin/sh",
                "-c",
                "ip link set lo up && ip link add v0 type veth peer name v1 && "
                "ip addr add 192.0.2.1/24 brd + dev v0 && ip link set v0 up && "
                "ip link set v1 up && exec \"$0\" --headless",
                tesl};
    }
    for (auto _ : state) {
        const pid_t pid = Spawn(args, env, folder + "/tesl.out");
        if (pid <= 0) {
            state.SkipWithError(("cannot start " + tesl).c_str());
            return;
        }
        const auto tesl_only = MeasureIdle([pid] { return std::vector<pid_t>{pid}; });
        // The stack: the program and its driver, in a second span of their own.
        const auto stack = MeasureIdle([&] { return std::vector<pid_t>{pid, daemon.Pid()}; });
        std::ifstream out(folder + "/tesl.out");
        const std::string text((std::istreambuf_iterator<char>(out)),
                               std::istreambuf_iterator<char>());
        End(pid);
        if (!tesl_only || !stack || text.find("total 300%") == std::string::npos) {
            state.SkipWithError("tesl --headless did not run on the three packs");
            return;
        }
        state.counters["tesl_wakeups_per_s"] = tesl_only->wakeUpsPerSecond;
        state.counters["tesl_cpu_us_per_s"] = tesl_only->cpuUsPerSecond;
        state.counters["stack_wakeups_per_s"] = stack->wakeUpsPerSecond;
        state.counters["stack_cpu_us_per_s"] = stack->cpuUsPerSecond;
    }
}
BENCHMARK(BM_IdleTeslHeadless)->Iterations(1)->Repetitions(1)->UseRealTime();

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// Network UPS Tools on a dummy UPS, on loopback, with its configuration and state in a
// temporary folder: the driver (dummy-ups), the server (upsd) and the monitor (upsmon, a
// privileged parent and its child), as Debian's nut-server and nut-client install them.
void BM_IdleNetworkUpsTools(benchmark::State& state) {
    const std::string nut = "/lib/nut";
    for (const char* program : {"dummy-ups", "upsd", "upsmon"}) {
        if (access((nut + "/" + program).c_str(), X_OK) != 0) {
            state.SkipWithError(
                "skipped: Network UPS Tools is not installed (nut-server, nut-client)");
            return;
        }
    }
    char pattern[] = "/tmp/tesl-bench-nut-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const std::string folder = pattern;
    chmod(folder.c_str(), 0755);  // the NUT processes may run under their own account
    const int port = FreeLoopbackPort();
    const bool root = geteuid() == 0;
    WriteFile(folder + "/nut.conf", "MODE=standalone\n");
    WriteFile(folder + "/ups.conf", "[dummy]\n  driver = dummy-ups\n  port = dummy.dev\n");
    WriteFile(folder + "/dummy.dev",
              "ups.status: OL\nbattery.charge: 100\nbattery.runtime: 3600\ninput.voltage: 230\n");
    WriteFile(folder + "/upsd.conf", "LISTEN 127.0.0.1 " + std::to_string(port) + "\n");
    WriteFile(folder + "/upsd.users", "[bench]\n  password = bench\n  upsmon primary\n", 0600);
    WriteFile(folder + "/upsmon.conf",
              "MONITOR dummy@127.0.0.1:" + std::to_string(port) +
                  " 1 bench bench primary\nMINSUPPLIES 1\nSHUTDOWNCMD \"/bin/true\"\n"
                  "POWERDOWNFLAG " +
                  folder + "/killpower\n" + (root ? "RUN_AS_USER root\n" : ""),
              0600);
    const std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                          "NUT_CONFPATH=" + folder, "NUT_STATEPATH=" + folder,
                                          "NUT_ALTPIDPATH=" + folder};
    const std::string log = folder + "/nut.log";
    std::vector<std::string> user;
    if (root)
        user = {"-u", "root"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<pid_t> started;
    const pid_t driver = Spawn(with({nut + "/dummy-ups", "-a", "dummy", "-F"}, user), env, log);
    started.push_back(driver);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const pid_t server = Spawn(with({nut + "/upsd", "-F"}, user), env, log);
    started.push_back(server);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const pid_t monitor = Spawn({nut + "/upsmon", "-F"}, env, log);
    started.push_back(monitor);
    std::optional<IdleCost> cost;
    for (auto _ : state) {
        cost = MeasureIdle([&] {
            std::vector<pid_t> pids = {driver, server, monitor};
            for (const pid_t child : benchsupport::ChildrenOf(monitor))
                pids.push_back(child);
            return pids;
        });
    }
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto it = started.rbegin(); it != started.rend(); ++it)
        End(*it);
    std::filesystem::remove_all(folder);
    if (!cost || text.find("logged into UPS [dummy]") == std::string::npos) {
        state.SkipWithError("Network UPS Tools did not run: see upsd's log");
        return;
    }
    state.counters["stack_wakeups_per_s"] = cost->wakeUpsPerSecond;
    state.counters["stack_cpu_us_per_s"] = cost->cpuUsPerSecond;
}
BENCHMARK(BM_IdleNetworkUpsTools)->Iterations(1)->Repetitions(1)->UseRealTime();

}  // namespace

// The round trips of one working tick.
constexpr double kReadsPerTick = 73;

int main(int argc, char** argv) {
    using benchsupport::Applies;
    using benchsupport::Quantity;
    // One round trip per working tick where the driver answers the list read; a driver without
    // it is asked once per byte.
    const double roundTripsGoal = DaemonKnowsListRead() ? 1 : kReadsPerTick;
    return benchsupport::RunWithGoals(
        argc, argv,
        {
            {.row = "working tick, manager CPU / (one bare list read + 73 in-process EC "
                    "transactions)",
             .measured = "BM_HostWorkingTick",
             .baseline = "BM_BareListReadAndTransactions",
             .limit = 1.5,
             .quantity = Quantity::CpuTime,
             .applies = Applies::OneCpu},
            {.row = "round trips to the driver per working tick (counted at the library's "
                    "boundary)",
             .measured = "BM_HostWorkingTickRoundTrips",
             .limit = roundTripsGoal,
             .quantity = Quantity::Counter,
             .counter = "round_trips_per_tick"},
            {.row = "working tick, process wake-ups per tick (host composition)",
             .measured = "BM_HostWorkingTick",
             .quantity = Quantity::Counter,
             .counter = "wakeups_per_tick"},
            {.row = "working tick, daemon CPU per tick (host composition)",
             .measured = "BM_HostWorkingTick",
             .quantity = Quantity::Counter,
             .counter = "server_cpu_ns"},
            {.row = "idle tesl --headless, wake-ups per second (3 packs)",
             .measured = "BM_IdleTeslHeadless",
             .limit = 8,
             .quantity = Quantity::Counter,
             .counter = "tesl_wakeups_per_s"},
            {.row = "idle tesl --headless + driver / Network UPS Tools, wake-ups per second",
             .measured = "BM_IdleTeslHeadless",
             .baseline = "BM_IdleNetworkUpsTools",
             .quantity = Quantity::Counter,
             .counter = "stack_wakeups_per_s"},
            {.row = "idle tesl --headless + driver / Network UPS Tools, CPU us per second",
             .measured = "BM_IdleTeslHeadless",
             .baseline = "BM_IdleNetworkUpsTools",
             .quantity = Quantity::Counter,
             .counter = "stack_cpu_us_per_s"},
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
