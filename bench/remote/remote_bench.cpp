// The receive path per datagram (acceptance, hardware-address lookup, table update, ageing
// check and repaint request, without the designed 10 ms pause) with the real lookup on the
// kernel's neighbour table, and an ageing pass over 1000 units, each beside baselines run in
// the same program: the acceptance checks alone, the same path on an in-memory lookup, and a
// bare walk over 1000 entries. The program moves itself into a network namespace of its own
// (root only) holding one link and the neighbour entries of 1000 units.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_goals.h"
#include "manager/remote/status_receiver.h"
#include "platform/neighbour_lookup.h"
#include "platform/testing/fake_lan.h"
#include "tests/remote/netns_lab.h"

namespace tesl::remote {
namespace {

constexpr int kUnits = 1000;
// The unit's own address on the namespace's link; the units follow it.
constexpr const char* kOwnAddress = "10.1.0.1/16";

std::vector<std::uint8_t> ExampleDatagram() {
    BatterySnapshot s;
    s.pack(PackId::A).temperature = 25;
    s.pack(PackId::A).state = PackState::InUse;
    const StatusDatagram d = BuildStatusDatagram(s);
    return {d.begin(), d.end()};
}

Ipv4Address UnitIp(int i) {
    const int host = i + 2;
    return {10, 1, static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host & 0xFF)};
}
HardwareAddress UnitMac(int i) {
    return {0x02, 0, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
}

// Empty when the namespace with the units' neighbour entries is ready, else why not.
std::string g_lanError = "not set up";

std::string SetUpLan() {
    if (geteuid() != 0)
        return "the real lookup runs in a network namespace, which needs root";
    if (std::string error = testing::EnterPrivateLan(kOwnAddress); !error.empty())
        return error;
    const std::string batch =
        (std::filesystem::temp_directory_path() / ("tesl-remote-bench-" + std::to_string(getpid())))
            .string();
    {
        std::ofstream out(batch);
        for (int i = 0; i < kUnits; ++i) {
            const Ipv4Address ip = UnitIp(i);
            out << "neigh replace " << Ipv4AddressText(ip) << " lladdr "
                << MacAddressText(UnitMac(i)) << " dev lan0 nud permanent\n";
        }
    }
    const int status = testing::RunProgram({"ip", "-batch", batch});
    std::filesystem::remove(batch);
    return status == 0 ? "" : "ip -batch could not add the neighbour entries";
}

struct ReceivePath {
    ReceivePath(platform::NeighbourLookup& neighbours) {
        ReceiverServices s{network, neighbours};
        s.ticks = [this] { return tick; };
        s.repaint = [this] { ++repaints; };
        receiver = std::make_unique<StatusReceiver>(table, socket, running, std::move(s));
    }
    platform::testing::FakeUdpNetwork network;
    PeerTable table;
    StatusSocket socket;
    std::atomic<bool> running{false};
    std::uint32_t tick = 0;
    int repaints = 0;
    std::unique_ptr<StatusReceiver> receiver;
};

// Senders rotate over `units` units, as their broadcasts every 2 s arrive: each datagram
// advances the tick by 2 s shared among the units (2 ms for 1000), so no unit sends more often
// than it does on a LAN, where the receiver's share for one sender address would drop it.
void RunReceivePath(benchmark::State& state, platform::NeighbourLookup& neighbours, int units) {
    ReceivePath path(neighbours);
    const auto d = ExampleDatagram();
    const auto step = static_cast<std::uint32_t>(2000 / units);
    int next = 0;
    for (auto _ : state) {
        path.tick += step;
        if (!path.receiver->HandleDatagram(d, UnitIp(next))) {
            state.SkipWithError("a datagram of a known unit was not accepted");
            return;
        }
        next = (next + 1) % units;
    }
    const auto heard = std::min<std::int64_t>(state.iterations(), units);
    if (path.table.Count() != static_cast<std::size_t>(heard))
        state.SkipWithError("the table does not list every unit heard");
}

void BM_AcceptanceChecksOnly(benchmark::State& state) {
    const auto d = ExampleDatagram();
    for (auto _ : state) {
        if (!AcceptStatusDatagram(d)) {
            state.SkipWithError("the datagram was not accepted");
            break;
        }
    }
}
BENCHMARK(BM_AcceptanceChecksOnly);

void BM_ReceivePathRealLookup(benchmark::State& state) {
    if (!g_lanError.empty()) {
        state.SkipWithError(g_lanError.c_str());
        return;
    }
    platform::NetlinkNeighbourLookup lookup;
    RunReceivePath(state, lookup, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ReceivePathRealLookup)->Arg(4)->Arg(kUnits);

// Every datagram asks the kernel: the cost when no answer is kept, as for a unit not heard
// within the ageing period.
void BM_ReceivePathUncachedLookup(benchmark::State& state) {
    if (!g_lanError.empty()) {
        state.SkipWithError(g_lanError.c_str());
        return;
    }
    platform::NetlinkNeighbourLookup lookup(std::chrono::milliseconds(0));
    RunReceivePath(state, lookup, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ReceivePathUncachedLookup)->Arg(kUnits);

void BM_ReceivePathInMemoryLookup(benchmark::State& state) {
    platform::testing::FakeNeighbourLookup neighbours;
    const int units = static_cast<int>(state.range(0));
    for (int i = 0; i < units; ++i)
        neighbours.Set(UnitIp(i), UnitMac(i));
    RunReceivePath(state, neighbours, units);
}
BENCHMARK(BM_ReceivePathInMemoryLookup)->Arg(kUnits);

void BM_WalkOf1000Entries(benchmark::State& state) {
    std::vector<PeerEntry> entries(kUnits);
    for (auto _ : state) {
        for (PeerEntry& e : entries) {
            e.heardCount = 0;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WalkOf1000Entries);

// One pass over 1000 units; with `range(0)` = 1 every second unit has been silent for two
// periods and is removed (the table is refilled outside the timed part).
void BM_AgeingPassOver1000Units(benchmark::State& state) {
    const bool halfSilent = state.range(0) == 1;
    PeerTable table;
    const PackReports packs{};
    for (auto _ : state) {
        state.PauseTiming();
        table.Clear();
        for (int i = 0; i < kUnits; ++i) {
            table.RecordHeard(UnitMac(i), UnitIp(i), packs);
        }
        table.Age();  // counts 0
        table.Age();  // none heard in this period: every unit marked silent
        for (int i = 0; i < kUnits; ++i) {
            if (!halfSilent || i % 2 == 0) {
                table.RecordHeard(UnitMac(i), UnitIp(i), packs);
            }
        }
        state.ResumeTiming();
        table.Age();
        if (table.Count() != (halfSilent ? kUnits / 2 : kUnits)) {
            state.SkipWithError("the pass kept the wrong units");
            break;
        }
    }
}
BENCHMARK(BM_AgeingPassOver1000Units)->Arg(0)->Arg(1)->Iterations(300);

}  // namespace
}  // namespace tesl::remote

int main(int argc, char** argv) {
    tesl::remote::g_lanError = tesl::remote::SetUpLan();
    if (!tesl::remote::g_lanError.empty())
        std::fprintf(stderr, "real lookup: %s\n", tesl::remote::g_lanError.c_str());
    return benchsupport::RunWithGoals(argc, argv,
                                      {
                                          {.row = "LAN receive path, real lookup, 1000 units",
                                           .measured = "BM_ReceivePathRealLookup/1000",
                                           .limit = 10000},
                                          {.row = "LAN receive path, real lookup, 4 units",
                                           .measured = "BM_ReceivePathRealLookup/4",
                                           .limit = 10000},
                                          {.row = "LAN receive path, kernel asked every time",
                                           .measured = "BM_ReceivePathUncachedLookup/1000"},
                                          {.row = "LAN receive path, real / in-memory lookup",
                                           .measured = "BM_ReceivePathRealLookup/1000",
                                           .baseline = "BM_ReceivePathInMemoryLookup/1000"},
                                          {.row = "LAN receive path / acceptance checks",
                                           .measured = "BM_ReceivePathRealLookup/1000",
                                           .baseline = "BM_AcceptanceChecksOnly"},
                                          {.row = "LAN ageing pass, all heard / bare walk",
                                           .measured = "BM_AgeingPassOver1000Units/0",
                                           .baseline = "BM_WalkOf1000Entries"},
                                          {.row = "LAN ageing pass, half silent / bare walk",
                                           .measured = "BM_AgeingPassOver1000Units/1",
                                           .baseline = "BM_WalkOf1000Entries"},
                                      });
}
