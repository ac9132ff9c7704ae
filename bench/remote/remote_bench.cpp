// The receive path per datagram (acceptance, hardware lookup, table update, ageing check and
// repaint request, without the designed 10 ms pause) and an ageing pass over 1000 units, each
// beside a baseline run in the same program: the acceptance checks alone, and a bare walk over
// 1000 entries.
#include <benchmark/benchmark.h>

#include <vector>

#include "manager/remote/status_receiver.h"
#include "platform/testing/fake_lan.h"

namespace tesl::remote {
namespace {

constexpr int kUnits = 1000;

std::vector<std::uint8_t> ExampleDatagram() {
    BatterySnapshot s;
    s.pack(PackId::A).temperature = 25;
    s.pack(PackId::A).state = PackState::InUse;
    const StatusDatagram d = BuildStatusDatagram(s);
    return {d.begin(), d.end()};
}

Ipv4Address UnitIp(int i) {
    return {10, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xFF)};
}
HardwareAddress UnitMac(int i) {
    return {0x02, 0, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
}

struct ReceivePath {
    explicit ReceivePath(int units) {
        for (int i = 0; i < units; ++i) {
            neighbours.Set(UnitIp(i), UnitMac(i));
        }
        ReceiverServices s{network, neighbours};
        s.ticks = [this] { return tick; };
        s.repaint = [this] { ++repaints; };
        receiver = std::make_unique<StatusReceiver>(table, socket, running, std::move(s));
    }
    platform::testing::FakeUdpNetwork network;
    platform::testing::FakeNeighbourLookup neighbours;
    PeerTable table;
    StatusSocket socket;
    std::atomic<bool> running{false};
    std::uint32_t tick = 0;
    int repaints = 0;
    std::unique_ptr<StatusReceiver> receiver;
};

void BM_Baseline_AcceptanceChecksOnly(benchmark::State& state) {
    const auto d = ExampleDatagram();
    for (auto _ : state) {
        benchmark::DoNotOptimize(AcceptStatusDatagram(d));
    }
}
BENCHMARK(BM_Baseline_AcceptanceChecksOnly);

// Senders rotate over a table of `range(0)` units; each datagram advances the tick by 2 ms.
void BM_ReceivePathPerDatagram(benchmark::State& state) {
    const int units = static_cast<int>(state.range(0));
    ReceivePath path(units);
    const auto d = ExampleDatagram();
    int next = 0;
    for (auto _ : state) {
        path.tick += 2;
        benchmark::DoNotOptimize(path.receiver->HandleDatagram(d, UnitIp(next)));
        next = (next + 1) % units;
    }
}
BENCHMARK(BM_ReceivePathPerDatagram)->Arg(4)->Arg(kUnits);

void BM_Baseline_WalkOf1000Entries(benchmark::State& state) {
    std::vector<PeerEntry> entries(kUnits);
    for (auto _ : state) {
        for (PeerEntry& e : entries) {
            e.heardCount = 0;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Baseline_WalkOf1000Entries);

// One pass over 1000 units; with `range(0)` = 1 every second unit is silent and removed (the
// table is refilled outside the timed part).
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
        for (int i = 0; i < kUnits; ++i) {
            if (!halfSilent || i % 2 == 0) {
                table.RecordHeard(UnitMac(i), UnitIp(i), packs);
            }
        }
        state.ResumeTiming();
        table.Age();
        benchmark::DoNotOptimize(table.Count());
    }
}
// The refill is quadratic in the table size, so the iteration count is fixed.
BENCHMARK(BM_AgeingPassOver1000Units)->Arg(0)->Arg(1)->Iterations(300);

}  // namespace
}  // namespace tesl::remote

BENCHMARK_MAIN();
