// Faults the simulated EC can inject into the port protocol. All of them are off by default.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

namespace orvane::sim {

struct EcFaults {
    bool outputStuckFull = false;        // OBF never clears; the data port yields 0xFF
    bool commandIgnored = false;         // the command byte is never taken (IBF stays set)
    bool dataLost = false;               // no read ever delivers its data byte
    std::set<std::uint16_t> dataLostAt;  // reads of these addresses never deliver
    std::optional<std::uint32_t> silentAfterReads;  // after N delivered reads the EC goes mute
    std::uint32_t slowPolls = 0;    // status reads before the EC takes or delivers each byte
    std::uint32_t delayMicros = 0;  // real time before the EC takes or delivers each byte
};

}  // namespace orvane::sim
