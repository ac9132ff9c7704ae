// What the remote page shows of the peer table: the first four units heard, each with its
// address lines and one line per pack, as texts and badge choices. Widget-free, so that the
// page's column rules are tested without a window system; the page's render step only places
// what this gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "manager/remote/peer_table.h"

namespace tesl::remote {

inline constexpr std::size_t kRemotePageUnits = 4;

// The state badge of a pack; a state byte the page does not know is drawn as Charging.
enum class StateBadge { NotPresent, InUse, Standby, Charging };

struct RemotePackLine {
    std::string label;        // "B1", "B2", "B3"
    std::string temperature;  // "--" for an absent pack, else the temperature byte
    std::string timeToFull;   // "2 hr 5 min", or "-- hr -- min" where it does not apply
    std::string timeToEmpty;
    StateBadge badge = StateBadge::NotPresent;
    int degreeTop = 0;  // top of the degree sign, below the top of the unit's row
};

struct RemoteUnitRow {
    std::string index;  // "1" to "4"
    std::string ipText;
    std::string macText;
    std::array<RemotePackLine, 3> packs;  // A, B, C
};

inline constexpr char kNoTimeText[] = "-- hr -- min";
inline constexpr std::uint16_t kMinutesNotAvailable = 65535;

// "%d hr %d min" of the minutes when the time applies to the pack's state and is available.
std::string PackTimeText(bool applies, std::uint16_t minutes);
StateBadge BadgeForState(std::uint8_t state);
// Line k (0 = pack A) of a unit's row.
RemotePackLine PackLineFor(std::size_t k, const PackReport& report);
RemoteUnitRow UnitRowFor(std::size_t index, const PeerEntry& entry);

// The rows of the first four entries, in first-heard order.
std::vector<RemoteUnitRow> RemotePageRows(const std::vector<PeerEntry>& entries);
// The same from the table, copied under its lock, so that painting never holds it.
std::vector<RemoteUnitRow> RemotePageRows(const PeerTable& table);

}  // namespace tesl::remote
