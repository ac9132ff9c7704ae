/*
 * Turns peer entries into the texts and badges of the remote page. Rows are built from a copy of
 * the first entries, each row from its three pack lines, and each line from the state byte, which
 * decides the badge and which time applies. Nothing here keeps state, so the same entries and
 * context give the same rows.
 */
#include "manager/remote/remote_page_rows.h"

#include <algorithm>

namespace tesl::remote {
namespace {

// State bytes as they arrive in a pack report; other values can come off the network too.
constexpr std::uint8_t kNotPresent = 0;
constexpr std::uint8_t kInUse = 1;
constexpr std::uint8_t kStandby = 2;
constexpr std::uint8_t kCharging = 3;

constexpr std::array<const char*, 3> kPackLetters = {"A", "B", "C"};

bool Vietnamese(std::int32_t language) {
    return language != 0;
}

}  // namespace

const char* OwnUnitNote(std::int32_t language) {
    return Vietnamese(language) ? "máy này" : "this unit";
}

const char* SilentUnitNote(std::int32_t language) {
    return Vietnamese(language) ? "mất liên lạc" : "silent";
}

std::string PackName(std::size_t k, std::int32_t language) {
    // An index past the last letter is clamped, so pack 3 or higher is named C instead of reading
    // beyond the array.
    return std::string(Vietnamese(language) ? "Pin " : "Battery ") +
           kPackLetters[std::min<std::size_t>(k, kPackLetters.size() - 1)];
}

std::string PackTimeText(bool applies, std::uint16_t minutes) {
    // The value 65535 means no estimate and must not be divided: it would show as "1092 hr 15
    // min". An ordinary 125 gives "2 hr 5 min".
    if (!applies || minutes == kMinutesNotAvailable)
        return kNoTimeText;
    return std::to_string(minutes / 60) + " hr " + std::to_string(minutes % 60) + " min";
}

StateBadge BadgeForState(std::uint8_t state) {
    switch (state) {
        case kNotPresent:
            return StateBadge::NotPresent;
        case kInUse:
            return StateBadge::InUse;
        case kStandby:
            return StateBadge::Standby;
        default:
            return StateBadge::Charging;
    }
}

RemotePackLine PackLineFor(std::size_t k, const PackReport& report, std::int32_t language) {
    const std::uint8_t state = report.state();
    RemotePackLine line;
    line.label = PackName(k, language);
    line.temperature = state == kNotPresent ? "--" : std::to_string(report.temperature());
    // At most one time applies: to full while charging, to empty while in use. An unknown state
    // such as 7 gets the Charging badge, yet both times stay dashed because these tests compare
    // the exact byte.
    line.timeToFull = PackTimeText(state == kCharging, report.timeToFull());
    line.timeToEmpty = PackTimeText(state == kInUse, report.timeToEmpty());
    line.badge = BadgeForState(state);
    return line;
}

RemoteUnitRow UnitRowFor(std::size_t index, const PeerEntry& entry,
                         const RemotePageContext& context) {
    RemoteUnitRow row;
    row.index = std::to_string(index + 1);
    row.ipText = Ipv4AddressText(entry.ipAddress);
    row.macText = MacAddressText(entry.macAddress);
    for (std::size_t k = 0; k < row.packs.size(); ++k) {
        row.packs[k] = PackLineFor(k, entry.packs[k], context.language);
    }
    // Matched by IP address, not hardware address, so the mark depends on the context listing the
    // address the datagram came from; an empty list marks no row.
    row.own = std::find(context.ownAddresses.begin(), context.ownAddresses.end(),
                        entry.ipAddress) != context.ownAddresses.end();
    row.silent = entry.silent;
    if (row.own)
        row.note = OwnUnitNote(context.language);
    // Appended after the own note, so a row with both reads "this unit, silent".
    if (row.silent)
        row.note += (row.note.empty() ? "" : ", ") + std::string(SilentUnitNote(context.language));
    return row;
}

std::vector<RemoteUnitRow> RemotePageRows(const std::vector<PeerEntry>& entries,
                                          const RemotePageContext& context) {
    std::vector<RemoteUnitRow> rows;
    // Limits the rows again, as this overload also accepts a list longer than the page.
    for (std::size_t i = 0; i < entries.size() && i < kRemotePageUnits; ++i) {
        rows.push_back(UnitRowFor(i, entries[i], context));
    }
    return rows;
}

std::vector<RemoteUnitRow> RemotePageRows(const PeerTable& table,
                                          const RemotePageContext& context) {
    // The table's lock is released once the copy is made, before any text is formatted.
    return RemotePageRows(table.FirstEntries(kRemotePageUnits), context);
}

}  // namespace tesl::remote
