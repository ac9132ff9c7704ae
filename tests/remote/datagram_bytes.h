// Datagrams of the worked example and helpers to build packs, shared by the LAN tests.
#pragma once

#include <cstdint>
#include <vector>

#include "manager/core/battery_snapshot.h"
#include "manager/remote/status_datagram.h"

namespace tesl::remote::testing {

// Pack A in use at 25 degrees with 120 minutes to empty, pack B absent, pack C charging at 31
// degrees with 45 minutes to full.
inline void FillWorkedExample(BatterySnapshot& s) {
    s.packs = {};
    PackReading& a = s.pack(PackId::A);
    a.present = true;
    a.temperature = 25;
    a.timeToFull = 65535;
    a.timeToEmpty = 120;
    a.state = PackState::InUse;
    PackReading& c = s.pack(PackId::C);
    c.present = true;
    c.temperature = 31;
    c.timeToFull = 45;
    c.timeToEmpty = 65535;
    c.state = PackState::Charging;
}

inline std::vector<std::uint8_t> WorkedExampleBytes() {
    return {0x54, 0x65, 0x73, 0x6C, 0x00, 0x00, 0x00, 0x16, 0x01, 0x19, 0xFF,
            0xFF, 0x00, 0x78, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
            0x00, 0x1F, 0x00, 0x2D, 0xFF, 0xFF, 0x03, 0x00, 0x87, 0x40};
}

// A valid datagram whose pack A temperature byte is `marker`, to tell datagrams apart.
inline std::vector<std::uint8_t> MarkedDatagram(std::uint8_t marker) {
    BatterySnapshot s;
    FillWorkedExample(s);
    s.pack(PackId::A).temperature = marker;
    const StatusDatagram d = BuildStatusDatagram(s);
    return {d.begin(), d.end()};
}

// Re-seals a datagram after a change: checksum before the last byte, '@' last.
inline void Reseal(std::vector<std::uint8_t>& d) {
    d[d.size() - 2] = ByteSum(std::span(d).first(d.size() - 2));
    d.back() = kTerminator;
}

}  // namespace tesl::remote::testing
