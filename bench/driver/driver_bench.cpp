// Driver benchmarks, each beside its baseline in the same run:
//   - EcTransfer in process on the simulated EC, counted and timed waits;
//   - one read request over the real daemon's device socket against a bare SEQPACKET
//     ping-pong of the same message sizes;
//   - one SysPowerInfo request against 40 single read requests.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "device_client.h"
#include "ec/ec_transaction.h"
#include "sim/simulated_ec.h"
#include "sim_daemon.h"

namespace {

using orvane::testing::DeviceClient;
using orvane::testing::DriverBuild;
using orvane::testing::SimDaemon;

void BM_EcTransferCounted(benchmark::State& state) {
    orvane::sim::SimulatedEc ec(true);
    orvane::CountedWait wait(ec);
    orvane::EcProtocol protocol(ec, wait, orvane::kCountedProfile);
    orvane::EcByteRecord record{0x07, 0x14, 0};
    for (auto _ : state) {
        if (!protocol.EcTransfer(orvane::EcDirection::Read, record)) {
            state.SkipWithError("EC transfer failed");
            break;
        }
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_EcTransferCounted);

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
constexpr std::size_t kReadReplySize = orvane::wire::kReplyHeaderSize + 3;

void BM_BareSeqpacketPingPong(benchmark::State& state) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo([fd = pair[1]] {
        std::uint8_t in[128];
        std::uint8_t out[kReadReplySize] = {};
        while (recv(fd, in, sizeof in, 0) > 0) {
            if (send(fd, out, sizeof out, MSG_NOSIGNAL) < 0)
                break;
        }
    });
    std::uint8_t request[kReadRequestSize] = {};
    std::uint8_t reply[128];
    for (auto _ : state) {
        if (send(pair[0], request, sizeof request, MSG_NOSIGNAL) !=
                static_cast<ssize_t>(sizeof request) ||
            recv(pair[0], reply, sizeof reply, 0) != static_cast<ssize_t>(kReadReplySize)) {
            state.SkipWithError("ping-pong failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    shutdown(pair[0], SHUT_RDWR);
    echo.join();
    close(pair[0]);
    close(pair[1]);
}
BENCHMARK(BM_BareSeqpacketPingPong);

struct Daemon {
    Daemon() : daemon(DriverBuild::X64) { client.Connect(daemon.DevicePath()); }
    SimDaemon daemon;
    DeviceClient client;
};

Daemon& SharedDaemon() {
    static Daemon d;
    return d;
}

void BM_DeviceReadRoundTrip(benchmark::State& state) {
    Daemon& d = SharedDaemon();
    if (!d.client.Connected()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    for (auto _ : state) {
        const auto value = d.client.ReadEcByte(0x0714);
        if (!value) {
            state.SkipWithError("read request failed");
            break;
        }
        benchmark::DoNotOptimize(*value);
    }
}
BENCHMARK(BM_DeviceReadRoundTrip);

void BM_SysPowerInfoRequest(benchmark::State& state) {
    Daemon& d = SharedDaemon();
    if (!d.client.Connected()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    for (auto _ : state) {
        const auto reply = d.client.DeviceControl(orvane::wire::kIoctlEcSysPowerInfo, 42);
        if (!reply || reply->status != orvane::wire::kStatusSuccess || reply->output.size() != 42) {
            state.SkipWithError("information block request failed");
            break;
        }
        benchmark::DoNotOptimize(reply->output.data());
    }
}
BENCHMARK(BM_SysPowerInfoRequest);

void BM_FortySingleReadRequests(benchmark::State& state) {
    Daemon& d = SharedDaemon();
    if (!d.client.Connected()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    for (auto _ : state) {
        for (std::uint16_t a = 0; a < 40; ++a) {
            const auto value = d.client.ReadEcByte(a);
            if (!value) {
                state.SkipWithError("read request failed");
                return;
            }
            benchmark::DoNotOptimize(*value);
        }
    }
}
BENCHMARK(BM_FortySingleReadRequests);

}  // namespace

BENCHMARK_MAIN();
