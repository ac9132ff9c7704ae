// The units heard on the LAN, one entry per hardware address, in the order in which they were
// first heard. The receiver thread writes it; the remote page and the status line read it.
// A unit not heard for a whole ageing period is kept one period longer, marked silent, so that
// the page shows it going instead of dropping it and renumbering the rows at once.
// Every access holds the table's one lock. A unit is found by its hardware address in constant
// time (an index beside the ordered entries, renumbered when an ageing pass removes some).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "manager/remote/status_datagram.h"
#include "platform/net_addresses.h"

namespace tesl::remote {

using platform::HardwareAddress;
using platform::Ipv4Address;

struct PeerEntry {
    PackReports packs{};           // as they arrived in the unit's last accepted datagram
    HardwareAddress macAddress{};  // the unit's identity
    Ipv4Address ipAddress{};       // where its last datagram came from
    std::uint32_t heardCount = 0;  // datagrams accepted since the last ageing pass
    bool silent = false;           // not heard in the last ageing period; goes at the next pass

    bool operator==(const PeerEntry&) const = default;
};

// Display forms: "%02X:%02X:%02X:%02X:%02X:%02X" and "%d.%d.%d.%d".
std::string MacAddressText(const HardwareAddress& mac);
std::string Ipv4AddressText(const Ipv4Address& ip);

struct HardwareAddressHash {
    std::size_t operator()(const HardwareAddress& mac) const noexcept;
};

class PeerTable {
  public:
    enum class Ageing { Skip, RunAfterwards };

    // A datagram from `mac` at `ip`. With pack records: the unit's entry takes the new address
    // and records and counts one more datagram, or a new entry is appended with count 1.
    // Without pack records (another kind of datagram) only a known unit is refreshed, keeping
    // its last records. With Ageing::RunAfterwards the ageing pass follows under the same hold
    // of the lock, so the painter never sees the table between the two.
    void RecordHeard(const HardwareAddress& mac, const Ipv4Address& ip,
                     const std::optional<PackReports>& packs, Ageing ageing = Ageing::Skip);

    // One ageing pass: an entry heard since the last pass is kept with its count reset; an
    // entry not heard is marked silent the first time and removed the next, the others
    // keeping their order. A datagram from a silent unit clears the mark.
    void Age();

    // Empties the table and releases its storage.
    void Clear();

    std::size_t Count() const;
    std::vector<PeerEntry> Entries() const;
    // The first `limit` entries, as the remote page shows them.
    std::vector<PeerEntry> FirstEntries(std::size_t limit) const;
    // Walks the entries under the lock (for a painter that must not copy).
    void ForEach(const std::function<void(std::size_t index, const PeerEntry&)>& visit) const;

  private:
    void RecordHeardLocked(const HardwareAddress& mac, const Ipv4Address& ip,
                           const std::optional<PackReports>& packs);
    void AgeLocked();

    mutable std::mutex mutex_;
    std::vector<PeerEntry> entries_;
    std::unordered_map<HardwareAddress, std::size_t, HardwareAddressHash> index_;
};

}  // namespace tesl::remote
