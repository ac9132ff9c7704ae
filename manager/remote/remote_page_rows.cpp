#include "manager/remote/remote_page_rows.h"

namespace tesl::remote {
namespace {

constexpr std::uint8_t kNotPresent = 0;
constexpr std::uint8_t kInUse = 1;
constexpr std::uint8_t kStandby = 2;
constexpr std::uint8_t kCharging = 3;

// Each pack has a third of the 86-pixel row (rounded down); the degree sign sits 7 pixels
// below the line's top, except on pack A's line, which the artwork places higher for an
// absent or working pack.
constexpr int kPackLineHeight = 28;
constexpr int kDegreeOffset = 7;
constexpr int kPackADegreeTopNotPresent = 6;
constexpr int kPackADegreeTopInUse = 5;

int DegreeTop(std::size_t k, std::uint8_t state) {
    if (k == 0 && state == kNotPresent)
        return kPackADegreeTopNotPresent;
    if (k == 0 && state == kInUse)
        return kPackADegreeTopInUse;
    return kPackLineHeight * static_cast<int>(k) + kDegreeOffset;
}

}  // namespace

std::string PackTimeText(bool applies, std::uint16_t minutes) {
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

RemotePackLine PackLineFor(std::size_t k, const PackReport& report) {
    const std::uint8_t state = report.state();
    RemotePackLine line;
    line.label = "B" + std::to_string(k + 1);
    line.temperature = state == kNotPresent ? "--" : std::to_string(report.temperature());
    line.timeToFull = PackTimeText(state == kCharging, report.timeToFull());
    line.timeToEmpty = PackTimeText(state == kInUse, report.timeToEmpty());
    line.badge = BadgeForState(state);
    line.degreeTop = DegreeTop(k, state);
    return line;
}

RemoteUnitRow UnitRowFor(std::size_t index, const PeerEntry& entry) {
    RemoteUnitRow row;
    row.index = std::to_string(index + 1);
    row.ipText = Ipv4AddressText(entry.ipAddress);
    row.macText = MacAddressText(entry.macAddress);
    for (std::size_t k = 0; k < row.packs.size(); ++k) {
        row.packs[k] = PackLineFor(k, entry.packs[k]);
    }
    return row;
}

std::vector<RemoteUnitRow> RemotePageRows(const std::vector<PeerEntry>& entries) {
    std::vector<RemoteUnitRow> rows;
    for (std::size_t i = 0; i < entries.size() && i < kRemotePageUnits; ++i) {
        rows.push_back(UnitRowFor(i, entries[i]));
    }
    return rows;
}

std::vector<RemoteUnitRow> RemotePageRows(const PeerTable& table) {
    return RemotePageRows(table.FirstEntries(kRemotePageUnits));
}

}  // namespace tesl::remote
