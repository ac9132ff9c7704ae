/*
 * Keeps the heard units in a vector, in first-heard order, and a hash index from hardware address
 * to vector position. Recording a datagram goes through the index, while the reading methods go
 * through the vector. The two must change together under the one mutex; the methods ending in
 * Locked expect the caller to hold it already.
 */
#include "manager/remote/peer_table.h"

#include <algorithm>
#include <cstdio>

namespace tesl::remote {

std::size_t HardwareAddressHash::operator()(const HardwareAddress& mac) const noexcept {
    std::size_t h = 0;
    for (std::uint8_t b : mac) {
        // Six bytes fill 48 bits, so with a 64-bit size_t different addresses get different
        // hashes.
        h = h << 8 | b;
    }
    return h;
}

std::string MacAddressText(const HardwareAddress& mac) {
    // Seventeen characters and the terminating zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::string Ipv4AddressText(const Ipv4Address& ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

void PeerTable::RecordHeard(const HardwareAddress& mac, const Ipv4Address& ip,
                            const std::optional<PackReports>& packs, Ageing ageing) {
    std::lock_guard lock(mutex_);
    RecordHeardLocked(mac, ip, packs);
    if (ageing == Ageing::RunAfterwards) {
        AgeLocked();
    }
}

void PeerTable::RecordHeardLocked(const HardwareAddress& mac, const Ipv4Address& ip,
                                  const std::optional<PackReports>& packs) {
    if (const auto known = index_.find(mac); known != index_.end()) {
        PeerEntry& entry = entries_[known->second];
        entry.ipAddress = ip;
        if (packs) {
            entry.packs = *packs;
        }
        ++entry.heardCount;
        entry.silent = false;
        return;
    }
    if (packs) {
        // The size before the append is the new entry's position, so the index is filled first.
        index_.emplace(mac, entries_.size());
        entries_.push_back(PeerEntry{*packs, mac, ip, 1, false});
    }
}

void PeerTable::Age() {
    std::lock_guard lock(mutex_);
    AgeLocked();
}

void PeerTable::AgeLocked() {
    // Checked before the counters are reset. A unit heard three times and then no more is kept by
    // the first pass, marked silent by the second and removed by the third.
    const auto goes = [](const PeerEntry& e) { return e.heardCount == 0 && e.silent; };
    std::size_t removed = 0;
    for (const PeerEntry& e : entries_) {
        if (goes(e)) {
            // Dropped from the index while the entry still exists, since its address is the key.
            index_.erase(e.macAddress);
            ++removed;
        }
    }
    if (removed != 0) {
        std::erase_if(entries_, goes);
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        PeerEntry& e = entries_[i];
        // Must precede the reset below, or each entry would look unheard.
        e.silent = e.heardCount == 0;
        e.heardCount = 0;
        if (removed != 0) {
            // Removal shifts later entries down, so positions are rewritten; the find succeeds
            // because each remaining entry still has its key.
            index_.find(e.macAddress)->second = i;
        }
    }
}

void PeerTable::Clear() {
    std::lock_guard lock(mutex_);
    // Swapping with an empty vector frees the capacity, which clear() would keep.
    std::vector<PeerEntry>().swap(entries_);
    decltype(index_)().swap(index_);
}

std::size_t PeerTable::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::vector<PeerEntry> PeerTable::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<PeerEntry> PeerTable::FirstEntries(std::size_t limit) const {
    std::lock_guard lock(mutex_);
    const auto n = static_cast<std::ptrdiff_t>(std::min(limit, entries_.size()));
    return {entries_.begin(), entries_.begin() + n};
}

void PeerTable::ForEach(
    const std::function<void(std::size_t index, const PeerEntry&)>& visit) const {
    // The lock is held across all visits, so a visitor must not call back into this table.
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        visit(i, entries_[i]);
    }
}

}  // namespace tesl::remote
