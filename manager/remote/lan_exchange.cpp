/*
 * Runs one unit's side of the status exchange around a shared peer table and status socket. The
 * receiver gets references to both and to the running flag, and reports back through a callback
 * that repaints and then tells the current view. Sending uses the same socket from the host's
 * thread. Stop() must finish before those members go, which the destructor ensures.
 */
#include "manager/remote/lan_exchange.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "manager/remote/local_address.h"
#include "manager/remote/status_sender.h"

namespace tesl::remote {

bool LanExchangeSwitchedOn() {
    const char* value = std::getenv("TESL_LAN");
    if (value == nullptr) {
        return true;
    }
    std::string text(value);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text != "off";
}

LanServices SystemLanServices() {
    return LanServices{platform::SystemUdpSockets(), platform::SystemNeighbourLookup(),
                       platform::SystemHostAddresses()};
}

LanExchange::LanExchange(LanServices services, bool switchedOn, std::function<void()> repaint)
    : services_(std::move(services)), switchedOn_(switchedOn), repaint_(std::move(repaint)) {}

LanExchange::~LanExchange() {
    Stop();
}

void LanExchange::Start() {
    // The address text has no lock, so it is written before the receiver thread, whose callbacks
    // might read it, exists.
    FindOwnAddress();
    StartReceiver();
}

void LanExchange::FindOwnAddress() {
    localAddressText_ = FindLocalAddressText(services_.hosts);
}

void LanExchange::StartReceiver() {
    if (!switchedOn_ || receiver_) {
        return;
    }
    // Set again here because an earlier Stop() leaves it false; it must be true before the thread
    // starts.
    receiverRunning_ = true;
    receiver_ = std::make_unique<StatusReceiver>(
        table_, statusSocket_, receiverRunning_,
        ReceiverServices{services_.sockets, services_.neighbours, services_.ticks,
                         [this] {
                             if (repaint_)
                                 repaint_();
                             // Held during the call, which is what lets SetOnHeard() wait for a
                             // running one; the callback must not call SetOnHeard() itself, as the
                             // mutex is not recursive.
                             std::lock_guard lock(heardMutex_);
                             if (onHeard_)
                                 onHeard_();
                         },
                         services_.pause, services_.timings});
    receiver_->Start();
}

void LanExchange::SendStatusOnce(const BatterySnapshot& snapshot) {
    if (switchedOn_) {
        remote::SendStatusOnce(snapshot, statusSocket_);
    }
}

void LanExchange::SetOnHeard(std::function<void()> onHeard) {
    std::lock_guard lock(heardMutex_);
    onHeard_ = std::move(onHeard);
}

void LanExchange::Stop() {
    receiverRunning_ = false;
    // Without a receiver there is nothing to join, so a second Stop(), such as the destructor's,
    // does no more.
    if (receiver_) {
        receiver_->Join();
        receiver_.reset();
    }
}

std::string LanExchange::PeersSummary() const {
    std::string line;
    std::size_t count = 0;
    const char* separator = ": ";
    // Counted and listed in one pass under the table's lock, so the two always agree.
    table_.ForEach([&](std::size_t index, const PeerEntry& e) {
        // Counts past the listing limit too: with six units, four are named and the line ends in "
        // and 2 more"; an empty table gives "peers 0".
        ++count;
        if (index >= kPeersListedOnStatusLine)
            return;
        line += separator + Ipv4AddressText(e.ipAddress) + " " + MacAddressText(e.macAddress);
        separator = ", ";
    });
    if (count > kPeersListedOnStatusLine)
        line += " and " + std::to_string(count - kPeersListedOnStatusLine) + " more";
    return "peers " + std::to_string(count) + line;
}

}  // namespace tesl::remote
