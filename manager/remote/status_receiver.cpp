/*
 * Runs the listening side of the status exchange on its own thread. Run opens and publishes the
 * socket, loops until the shared running flag clears, then empties the peer table and withdraws
 * the socket. Each usable datagram passes from ReceiveLoop to HandleDatagram, which validates it,
 * charges it to its sender and resolves the hardware address before the table is touched. The
 * ageing and share state has no lock, so HandleDatagram and StartAgeingPeriod must not be called
 * from another thread while Run is active.
 */
#include "manager/remote/status_receiver.h"

#include "manager/remote/status_datagram.h"

namespace tesl::remote {

StatusReceiver::StatusReceiver(PeerTable& table, StatusSocket& statusSocket,
                               std::atomic<bool>& receiverRunning, ReceiverServices services)
    : table_(table),
      statusSocket_(statusSocket),
      receiverRunning_(receiverRunning),
      services_(std::move(services)) {}

StatusReceiver::~StatusReceiver() {
    // The flag must clear before the join, or the loop would keep running and the join would never
    // return. Destroying a std::thread that is still joinable would end the program.
    receiverRunning_ = false;
    Join();
}

// The running flag must already be true, since nothing here sets it; otherwise the loop ends at
// its first test.
void StatusReceiver::Start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { Run(); });
    }
}

void StatusReceiver::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Address reuse before the bind, so that a restarted unit gets the port back at once; the
// socket is published only once bound, because a send on an unbound socket would bind it to a
// random port and make the bind fail.
std::unique_ptr<platform::UdpSocket> StatusReceiver::OpenSocket() {
    auto socket = services_.sockets.OpenIpv4();
    if (!socket) {
        return nullptr;
    }
    socket->SetReuseAddress();
    if (!socket->BindAnyAddress(kStatusPort)) {
        return nullptr;
    }
    socket->SetBroadcast();
    return socket;
}

int StatusReceiver::Run() {
    auto owned = OpenSocket();
    if (!owned) {
        return 0;
    }
    statusSocket_.Open(std::move(owned));
    StartAgeingPeriod();
    // This reference keeps the socket alive for the whole loop and is released before the Close
    // below.
    if (auto socket = statusSocket_.Get()) {
        ReceiveLoop(*socket);
    }
    table_.Clear();
    statusSocket_.Close();
    return 0;
}

void StatusReceiver::ReceiveLoop(platform::UdpSocket& socket) {
    const ReceiverTimings& t = services_.timings;
    while (receiverRunning_.load()) {
        const platform::WaitOutcome wait = socket.WaitReadable(t.receiveWait);
        if (wait == platform::WaitOutcome::Failed) {
            services_.pause(t.pauseAfterWaitFailure);
        }
        if (wait != platform::WaitOutcome::Readable) {
            continue;
        }
        const platform::ReceivedDatagram got = socket.Receive(buffer_);
        // A datagram longer than the buffer lost its trailer; it cannot be judged.
        if (!got.ok || got.truncated) {
            continue;
        }
        if (HandleDatagram(std::span(buffer_).first(got.length), got.sender)) {
            services_.pause(t.pauseAfterDatagram);
        }
    }
}

bool StatusReceiver::TakeShare(const platform::Ipv4Address& sender, std::uint32_t now) {
    // The strict comparison with 999 opens a new window at 1000 ms: after a start at tick 5000,
    // tick 5999 still belongs to the old window and 6000 begins the next.
    if (!shareStarted_ || TicksElapsedMoreThan(shareStart_, now, 999)) {
        shareStarted_ = true;
        shareStart_ = now;
        shares_.clear();
    }
    const std::uint32_t key = static_cast<std::uint32_t>(sender[0]) << 24 |
                              static_cast<std::uint32_t>(sender[1]) << 16 |
                              static_cast<std::uint32_t>(sender[2]) << 8 | sender[3];
    auto found = shares_.find(key);
    if (found == shares_.end()) {
        if (shares_.size() >= kMostSendersPerSecond)
            return false;
        found = shares_.emplace(key, 0).first;
    }
    if (found->second >= kSenderSharePerSecond)
        return false;
    ++found->second;
    return true;
}

bool StatusReceiver::HandleDatagram(std::span<const std::uint8_t> received,
                                    const platform::Ipv4Address& sender) {
    const auto status = AcceptStatusDatagram(received);
    if (!status) {
        return false;
    }
    const std::uint32_t now = services_.ticks();
    // The share is charged before the lookup, so a datagram whose sender cannot be resolved still
    // uses up one of its places.
    if (!TakeShare(sender, now)) {
        return false;
    }
    const auto mac = services_.neighbours.HardwareAddressOf(sender);
    if (!mac) {
        return false;
    }
    auto ageing = PeerTable::Ageing::Skip;
    if (TicksElapsedMoreThan(ageingStart_, now, services_.timings.ageingPeriodMs)) {
        ageingStart_ = now;
        ageing = PeerTable::Ageing::RunAfterwards;
    }
    table_.RecordHeard(*mac, sender, status->packs, ageing);
    if (services_.repaint) {
        services_.repaint();
    }
    return true;
}

}  // namespace tesl::remote
