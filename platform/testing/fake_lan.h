// Test doubles of the LAN services: a scripted UDP network, a neighbour table and a host-name
// resolver, all in memory.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_address.h"
#include "platform/neighbour_lookup.h"
#include "platform/udp_socket.h"

namespace platform::testing {

// One inbox entry. With receiveError set, bytes and sender stay empty and taking the entry makes
// Receive fail.
struct ScriptedDatagram {
    std::vector<std::uint8_t> bytes;
    Ipv4Address sender{};
    bool receiveError = false;
};

// The bytes are a copy, so they outlive the sender's buffer.
struct SentDatagram {
    std::vector<std::uint8_t> bytes;
    Ipv4Address destination{};
    std::uint16_t port = 0;
};

// The shared state of every socket a FakeUdpNetwork opened: what arrives, what was sent and
// which set-up calls were made, in order.
class FakeUdpNetwork final : public UdpSocketFactory {
  public:
    // Failure switches for the set-up steps.
    bool failOpen = false;
    // A bind that this makes fail is still recorded in calls_.
    bool failBind = false;
    // Failed sends leave nothing in sent_.
    bool failSend = false;

    std::unique_ptr<UdpSocket> OpenIpv4() override;

    // Queues a datagram for the next receive.
    void Deliver(std::vector<std::uint8_t> bytes, Ipv4Address sender) {
        // All sockets of this network draw from one inbox, first in, first out, so whichever calls
        // Receive first gets the datagram, whatever port it bound.
        std::lock_guard lock(mutex_);
        inbox_.push_back({std::move(bytes), sender, false});
        arrived_.notify_all();
    }
    // Makes the next receive fail once.
    void DeliverReceiveError() {
        std::lock_guard lock(mutex_);
        // Queued like a datagram, so WaitReadable reports Readable and the failure shows only at
        // Receive, after any earlier entries.
        inbox_.push_back({{}, {}, true});
        arrived_.notify_all();
    }

    std::vector<SentDatagram> Sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int OpenSockets() const {
        std::lock_guard lock(mutex_);
        return openSockets_;
    }
    int SocketsOpened() const {
        std::lock_guard lock(mutex_);
        return socketsOpened_;
    }
    // Counts queued receive errors as well as datagrams.
    std::size_t Pending() const {
        std::lock_guard lock(mutex_);
        return inbox_.size();
    }
    // Counts calls to WaitReadable, including those that time out.
    int Waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

  private:
    class Socket;
    friend class Socket;

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<ScriptedDatagram> inbox_;
    std::vector<SentDatagram> sent_;
    std::vector<std::string> calls_;
    int openSockets_ = 0;
    int socketsOpened_ = 0;
    int waits_ = 0;
};

// Refers to the network, and its destructor writes to it, so the network must outlive each socket
// it opened.
class FakeUdpNetwork::Socket final : public UdpSocket {
  public:
    explicit Socket(FakeUdpNetwork& net) : net_(net) {}
    ~Socket() override {
        std::lock_guard lock(net_.mutex_);
        // Balances the increment in OpenIpv4; the constructor does no counting.
        --net_.openSockets_;
        net_.calls_.push_back("close");
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool SetReuseAddress() override { return Record("reuse", true); }
    bool BindAnyAddress(std::uint16_t port) override {
        return Record("bind " + std::to_string(port), !net_.failBind);
    }
    bool SetBroadcast() override { return Record("broadcast", true); }

    WaitOutcome WaitReadable(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(net_.mutex_);
        ++net_.waits_;
        // Leaves the entry in the inbox for Receive. The predicate is tested before sleeping, so a
        // datagram delivered earlier ends the wait at once. wait_for releases the lock while it
        // sleeps, which lets Deliver in.
        const bool ready =
            net_.arrived_.wait_for(lock, timeout, [this] { return !net_.inbox_.empty(); });
        return ready ? WaitOutcome::Readable : WaitOutcome::TimedOut;
    }

    ReceivedDatagram Receive(std::span<std::uint8_t> buffer) override {
        std::lock_guard lock(net_.mutex_);
        ReceivedDatagram out;
        // Receive does not wait for data: an empty inbox gives the default result, as does a
        // queued error.
        if (net_.inbox_.empty()) {
            return out;
        }
        ScriptedDatagram next = std::move(net_.inbox_.front());
        net_.inbox_.pop_front();
        if (next.receiveError) {
            return out;
        }
        out.ok = true;
        // A 10-byte datagram read into a 4-byte buffer gives length 4 and truncated true; the
        // other 6 bytes are lost, because the entry has already left the inbox.
        out.length = std::min(buffer.size(), next.bytes.size());
        out.truncated = next.bytes.size() > buffer.size();
        std::copy_n(next.bytes.begin(), out.length, buffer.begin());
        out.sender = next.sender;
        return out;
    }

    bool SendToLimitedBroadcast(std::span<const std::uint8_t> bytes, std::uint16_t port) override {
        return SendTo(bytes, kLimitedBroadcast, port);
    }
    bool SendTo(std::span<const std::uint8_t> bytes, const Ipv4Address& address,
                std::uint16_t port) override {
        std::lock_guard lock(net_.mutex_);
        // Sends are kept in sent_ and not in calls_.
        if (net_.failSend) {
            return false;
        }
        net_.sent_.push_back({{bytes.begin(), bytes.end()}, address, port});
        return true;
    }

  private:
    // Logs the call whatever its result, so a scripted failure still appears in the order of
    // calls.
    bool Record(std::string call, bool result) {
        std::lock_guard lock(net_.mutex_);
        net_.calls_.push_back(std::move(call));
        return result;
    }
    FakeUdpNetwork& net_;
};

// The attempt is logged even when failOpen refuses it, but neither counter changes. The mutex is
// held while the Socket is built, so its constructor must not lock it.
inline std::unique_ptr<UdpSocket> FakeUdpNetwork::OpenIpv4() {
    std::lock_guard lock(mutex_);
    calls_.push_back("open");
    if (failOpen) {
        return nullptr;
    }
    ++openSockets_;
    ++socketsOpened_;
    return std::make_unique<Socket>(*this);
}

// A neighbour table: IPv4 address to hardware address. Unknown addresses fail the lookup.
class FakeNeighbourLookup final : public NeighbourLookup {
  public:
    void Set(const Ipv4Address& ip, const HardwareAddress& mac) {
        std::lock_guard lock(mutex_);
        // Setting the same address again replaces its entry.
        table_[ip] = mac;
    }
    std::optional<HardwareAddress> HardwareAddressOf(const Ipv4Address& address) override {
        std::lock_guard lock(mutex_);
        auto it = table_.find(address);
        if (it == table_.end()) {
            return std::nullopt;
        }
        return it->second;
    }

  private:
    std::mutex mutex_;
    std::map<Ipv4Address, HardwareAddress> table_;
};

// Plain fields for the test to fill in, read without a lock, so set them before another thread
// uses the object.
class FakeHostAddresses final : public HostAddressSource {
  public:
    std::optional<std::string> hostName = "panel-unit";
    std::map<std::string, std::vector<Ipv4Address>> resolves;
    std::vector<Ipv4Address> interfaces;

    std::optional<std::string> HostName() override { return hostName; }
    std::vector<Ipv4Address> ResolveIpv4(const std::string& name) override {
        auto it = resolves.find(name);
        // A name with no entry resolves to an empty list.
        return it == resolves.end() ? std::vector<Ipv4Address>{} : it->second;
    }
    std::vector<Ipv4Address> InterfaceAddresses() override { return interfaces; }
};

}  // namespace platform::testing
