// The LAN status exchange of one unit, as the program hosts it: the receiver thread, the
// status socket, the peer table and the own address.
//
//   TESL_LAN=off   starts neither sender nor receiver (for units that must not announce
//                  themselves); the own address is still looked up.
//
// Threads: construct, Start(), SendStatusOnce() every 2000 ms and Stop() on the event-loop
// thread that owns the BatterySnapshot. The receiver thread calls the repaint callback (and the
// one a view set with SetOnHeard) after every accepted datagram; Peers() is safe from any
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "manager/core/battery_snapshot.h"
#include "manager/remote/peer_table.h"
#include "manager/remote/status_receiver.h"
#include "manager/remote/status_socket.h"
#include "platform/host_address.h"

namespace tesl::remote {

// The units a status line names before it only counts the rest.
inline constexpr std::size_t kPeersListedOnStatusLine = 4;

inline constexpr std::chrono::milliseconds kStatusSendPeriod{2000};

// False when the environment says TESL_LAN=off (any letter case).
bool LanExchangeSwitchedOn();

struct LanServices {
    platform::UdpSocketFactory& sockets;
    platform::NeighbourLookup& neighbours;
    platform::HostAddressSource& hosts;
    TickSource ticks = MonotonicTickCount;
    ReceiverTimings timings{};
    std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};

// The kernel's sockets, neighbour table and resolver.
LanServices SystemLanServices();

class LanExchange {
  public:
    // `switchedOn` is normally LanExchangeSwitchedOn().
    LanExchange(LanServices services, bool switchedOn, std::function<void()> repaint = {});
    ~LanExchange();
    LanExchange(const LanExchange&) = delete;
    LanExchange& operator=(const LanExchange&) = delete;

    // Looks up the own address and, when switched on, starts the receiver thread.
    void Start();
    // The two halves of Start(), for a host that orders them itself: the receiver thread
    // (when switched on; once), and the own address (also when switched off).
    void StartReceiver();
    void FindOwnAddress();
    // One broadcast of the snapshot's packs; nothing while the socket is absent or switched off.
    void SendStatusOnce(const BatterySnapshot& snapshot);
    // Clears receiverRunning and waits for the receiver (about a second at most).
    void Stop();
    // A view's wish to hear of every accepted datagram, on the receiver thread (it must only
    // post a request to its own thread); empty to stop. Returns once no call to the previous
    // one runs.
    void SetOnHeard(std::function<void()> onHeard);

    bool SwitchedOn() const { return switchedOn_; }
    const PeerTable& Peers() const { return table_; }
    const std::string& LocalAddressText() const { return localAddressText_; }
    bool SocketOpen() const { return statusSocket_.Present(); }

    // "peers 2: 10.0.0.1 02:00:00:00:00:01, 10.0.0.2 02:00:00:00:00:02" for a status line; a
    // large site lists its first kPeersListedOnStatusLine units and then "and N more".
    std::string PeersSummary() const;

  private:
    LanServices services_;
    bool switchedOn_;
    PeerTable table_;
    StatusSocket statusSocket_;
    std::atomic<bool> receiverRunning_{true};
    std::unique_ptr<StatusReceiver> receiver_;
    std::string localAddressText_;
    std::function<void()> repaint_;
    std::mutex heardMutex_;
    std::function<void()> onHeard_;
};

}  // namespace tesl::remote
