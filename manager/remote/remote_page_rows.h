// What the remote page shows of the peer table: the first four units heard, each with its
// address lines and one line per pack, as texts and badge choices. Widget-free, so that the
// page's column rules are tested without a window system; the page's render step only places
// what this gives.
//
// Packs are named as the battery page names them ("Battery A" .. "Battery C", "Pin A" ..
// "Pin C"); the unit's own row and a unit that has fallen silent (kept by the peer table for
// one ageing period before it goes) carry a note under their addresses.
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
    std::string label;        // "Battery A" (English), "Pin A" (Vietnamese), ...
    std::string temperature;  // "--" for an absent pack, else the temperature byte
    std::string timeToFull;   // "2 hr 5 min", or "-- hr -- min" where it does not apply
    std::string timeToEmpty;
    StateBadge badge = StateBadge::NotPresent;
};

struct RemoteUnitRow {
    std::string index;  // "1" to "4"
    std::string ipText;
    std::string macText;
    std::array<RemotePackLine, 3> packs;  // A, B, C
    bool own = false;                     // the unit this page runs on
    bool silent = false;  // not heard for an ageing period; the row goes after the next one
    std::string note;     // "this unit", "silent", both, or empty
};

// What the rows depend on besides the table: the display language ("iLanguage": 0 English,
// anything else Vietnamese) and the unit's own addresses, whose rows are marked.
struct RemotePageContext {
    std::int32_t language = 0;
    std::vector<Ipv4Address> ownAddresses;
};

inline constexpr char kNoTimeText[] = "-- hr -- min";
inline constexpr std::uint16_t kMinutesNotAvailable = 65535;

// The notes of a row, by language.
const char* OwnUnitNote(std::int32_t language);
const char* SilentUnitNote(std::int32_t language);
// The name of pack k (0 = A) as the battery page shows it.
std::string PackName(std::size_t k, std::int32_t language);

// "%d hr %d min" of the minutes when the time applies to the pack's state and is available.
std::string PackTimeText(bool applies, std::uint16_t minutes);
StateBadge BadgeForState(std::uint8_t state);
// Line k (0 = pack A) of a unit's row.
RemotePackLine PackLineFor(std::size_t k, const PackReport& report, std::int32_t language = 0);
RemoteUnitRow UnitRowFor(std::size_t index, const PeerEntry& entry,
                         const RemotePageContext& context = {});

// The rows of the first four entries, in first-heard order.
std::vector<RemoteUnitRow> RemotePageRows(const std::vector<PeerEntry>& entries,
                                          const RemotePageContext& context = {});
// The same from the table, copied under its lock, so that painting never holds it.
std::vector<RemoteUnitRow> RemotePageRows(const PeerTable& table,
                                          const RemotePageContext& context = {});

}  // namespace tesl::remote
