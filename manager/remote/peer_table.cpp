#include "manager/remote/peer_table.h"

#include <algorithm>
#include <cstdio>

namespace tesl::remote {

std::string MacAddressText(const HardwareAddress& mac) {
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
    auto known = std::find_if(entries_.begin(), entries_.end(),
                              [&](const PeerEntry& e) { return e.macAddress == mac; });
    if (known != entries_.end()) {
        known->ipAddress = ip;
        if (packs) {
            known->packs = *packs;
        }
        ++known->heardCount;
        return;
    }
    if (packs) {
        entries_.push_back(PeerEntry{*packs, mac, ip, 1});
    }
}

void PeerTable::Age() {
    std::lock_guard lock(mutex_);
    AgeLocked();
}

void PeerTable::AgeLocked() {
    std::erase_if(entries_, [](const PeerEntry& e) { return e.heardCount == 0; });
    for (PeerEntry& e : entries_) {
        e.heardCount = 0;
    }
}

void PeerTable::Clear() {
    std::lock_guard lock(mutex_);
    std::vector<PeerEntry>().swap(entries_);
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
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        visit(i, entries_[i]);
    }
}

}  // namespace tesl::remote
