// libFuzzer target for the receive path: every input is one datagram as it would arrive, run
// through acceptance, hardware-address lookup, the table update and the ageing pass. The first
// input byte picks the sender and advances the tick count, so that senders come and go and
// ageing passes run; the rest is the datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "manager/remote/status_receiver.h"
#include "platform/testing/fake_lan.h"

namespace {

using tesl::remote::PeerTable;
using tesl::remote::ReceiverServices;
using tesl::remote::StatusReceiver;
using tesl::remote::StatusSocket;

struct Harness {
    Harness() {
        // Senders 0..5 resolve; 6 and 7 have no complete hardware address.
        for (std::uint8_t i = 0; i < 6; ++i) {
            neighbours.Set({10, 0, 0, i}, {0x02, 0, 0, 0, 0, i});
        }
        ReceiverServices s{network, neighbours};
        s.ticks = [this] { return tick; };
        s.pause = [](std::chrono::milliseconds) {};
        receiver = std::make_unique<StatusReceiver>(table, socket, running, std::move(s));
    }
    platform::testing::FakeUdpNetwork network;
    platform::testing::FakeNeighbourLookup neighbours;
    PeerTable table;
    StatusSocket socket;
    std::atomic<bool> running{false};
    std::uint32_t tick = 0;
    std::unique_ptr<StatusReceiver> receiver;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness h;
    if (size == 0) {
        return 0;
    }
    const std::uint8_t control = data[0];
    h.tick += static_cast<std::uint32_t>(control >> 3) * 700u;
    const std::uint8_t sender = control & 0x07;
    // The datagram lives in its own allocation of exactly its size, so that the sanitizer
    // reports any read outside what was received.
    auto* datagram = static_cast<std::uint8_t*>(std::malloc(size - 1 == 0 ? 1 : size - 1));
    std::copy(data + 1, data + size, datagram);
    const bool accepted =
        h.receiver->HandleDatagram(std::span(datagram, size - 1), {10, 0, 0, sender});
    std::free(datagram);
    if (accepted && (size - 1 < 32 || sender >= 6)) {
        std::abort();  // accepted something the rules reject
    }
    if (h.table.Count() > 6) {
        std::abort();  // one entry per hardware address
    }
    return 0;
}
