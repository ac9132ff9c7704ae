// The receiver thread of the exchange: it opens the status socket, listens for the units'
// datagrams, keeps the peer table and ages it, until receiverRunning clears.
//
// Per accepted datagram: acceptance checks, hardware-address lookup of the sender, table
// update by hardware address, the ageing pass when more than 10 s of ticks have passed since
// the last one, a repaint request, then a 10 ms pause that bounds the work to about a hundred
// datagrams a second. A datagram whose sender has no complete hardware address is dropped like
// a malformed one: keying the table on an unknown address would list a phantom unit.
//
// Fairness between senders: each sender address may have kSenderSharePerSecond accepted
// datagrams in a second (a unit sends one every two seconds). Its further datagrams in that
// second are dropped right after the acceptance checks, before the lookup and without the
// pause, so one address that floods the port costs the receiver next to nothing and cannot
// take the accepted datagrams of the real units; at most kMostSendersPerSecond addresses are
// counted in a second, and datagrams of further new addresses in it are dropped alike.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <unordered_map>

#include "manager/remote/peer_table.h"
#include "manager/remote/status_socket.h"
#include "manager/remote/tick_source.h"
#include "platform/neighbour_lookup.h"
#include "platform/udp_socket.h"

namespace tesl::remote {

// Every duration of the receive loop.
struct ReceiverTimings {
    std::chrono::milliseconds receiveWait{1000};           // notices receiverRunning clearing
    std::chrono::milliseconds pauseAfterDatagram{10};      // after each accepted datagram
    std::chrono::milliseconds pauseAfterWaitFailure{100};  // a broken wait must not spin
    std::uint32_t ageingPeriodMs = 10000;
};

inline constexpr std::size_t kReceiveBufferSize = 1412;
// Accepted datagrams one sender address may have in a second; a unit sends one every 2 s.
inline constexpr std::size_t kSenderSharePerSecond = 4;
inline constexpr std::size_t kMostSendersPerSecond = 1024;

struct ReceiverServices {
    platform::UdpSocketFactory& sockets;
    platform::NeighbourLookup& neighbours;
    TickSource ticks = MonotonicTickCount;
    // Called on the receiver thread after every accepted datagram; a window posts it on.
    std::function<void()> repaint{};
    std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
    ReceiverTimings timings{};
};

class StatusReceiver {
  public:
    StatusReceiver(PeerTable& table, StatusSocket& statusSocket, std::atomic<bool>& receiverRunning,
                   ReceiverServices services);
    ~StatusReceiver();
    StatusReceiver(const StatusReceiver&) = delete;
    StatusReceiver& operator=(const StatusReceiver&) = delete;

    // Starts the thread once.
    void Start();
    // Waits for the thread, which ends within one receive wait after receiverRunning clears.
    void Join();

    // The thread routine; returns 0 when it ends (also when the socket cannot be set up).
    int Run();

    // One received datagram from `sender`: true when it was accepted and recorded.
    bool HandleDatagram(std::span<const std::uint8_t> received,
                        const platform::Ipv4Address& sender);

    // Starts a new ageing period at the current tick count.
    void StartAgeingPeriod() { ageingStart_ = services_.ticks(); }

  private:
    std::unique_ptr<platform::UdpSocket> OpenSocket();
    // Counts one datagram of `sender` at `now`; false when the sender had its share of this
    // second.
    bool TakeShare(const platform::Ipv4Address& sender, std::uint32_t now);
    void ReceiveLoop(platform::UdpSocket& socket);

    PeerTable& table_;
    StatusSocket& statusSocket_;
    std::atomic<bool>& receiverRunning_;
    ReceiverServices services_;
    std::uint32_t ageingStart_ = 0;
    std::uint32_t shareStart_ = 0;
    bool shareStarted_ = false;
    std::unordered_map<std::uint32_t, std::size_t> shares_;  // this second's, by sender
    std::array<std::uint8_t, kReceiveBufferSize> buffer_{};
    std::thread thread_;
};

}  // namespace tesl::remote
