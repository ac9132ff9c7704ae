/*
 * Packs a battery snapshot into the fixed 32-byte datagram and checks and unpacks received ones.
 * Both directions share the offsets below and ByteSum(), so a layout change must be made on both
 * sides at once. The sender fills the fields before summing them; the receiver checks length,
 * signature, reserved bytes, terminator and sum before it reads the kind and the packs.
 */
#include "manager/remote/status_datagram.h"

#include <algorithm>
#include <numeric>

namespace tesl::remote {
namespace {

constexpr std::size_t kKindOffset = 8;
constexpr std::size_t kPacksOffset = 9;
constexpr std::size_t kPackReportSize = 7;

void PutBigEndian16(std::uint8_t* out, std::int32_t value) {
    // Keeps the low 16 bits: 125 becomes 00 7D, and -1 becomes FF FF, which the remote page shows
    // as no time.
    const auto v = static_cast<std::uint16_t>(value);
    out[0] = static_cast<std::uint8_t>(v >> 8);
    out[1] = static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace

PackReport MakePackReport(const PackReading& pack) {
    PackReport report;
    report.bytes[0] = static_cast<std::uint8_t>(pack.temperature & 0xFF);
    PutBigEndian16(&report.bytes[1], pack.timeToFull);
    PutBigEndian16(&report.bytes[3], pack.timeToEmpty);
    report.bytes[5] = static_cast<std::uint8_t>(pack.state);
    report.bytes[6] = pack.nameWarning ? 1 : 0;
    return report;
}

std::uint8_t ByteSum(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint8_t>(
        std::accumulate(bytes.begin(), bytes.end(), 0u,
                        [](unsigned sum, std::uint8_t b) { return (sum + b) & 0xFFu; }));
}

StatusDatagram BuildStatusDatagram(const BatterySnapshot& snapshot) {
    StatusDatagram d{};
    std::copy(kSignature.begin(), kSignature.end(), d.begin());
    d[4] = 0;
    d[5] = 0;
    PutBigEndian16(&d[6], kPayloadLength);
    d[kKindOffset] = kBatteryStatusKind;
    // Reports start at bytes 9, 16 and 23, and the third ends at 29, just before the sum.
    for (std::size_t k = 0; k < snapshot.packs.size(); ++k) {
        const PackReport report = MakePackReport(snapshot.packs[k]);
        std::copy(report.bytes.begin(), report.bytes.end(),
                  d.begin() + static_cast<std::ptrdiff_t>(kPacksOffset + k * kPackReportSize));
    }
    // Computed last, since it covers each byte before it, signature included.
    d[30] = ByteSum(std::span(d).first(30));
    d[31] = kTerminator;
    return d;
}

std::optional<AcceptedStatus> AcceptStatusDatagram(std::span<const std::uint8_t> received) {
    const std::size_t n = received.size();
    // Must come first: the indexing below, n - 2 included, relies on at least 32 bytes.
    if (n < kStatusDatagramSize) {
        return std::nullopt;
    }
    if (!std::equal(kSignature.begin(), kSignature.end(), received.begin())) {
        return std::nullopt;
    }
    if (received[4] != 0 || received[5] != 0 || received[n - 1] != kTerminator) {
        return std::nullopt;
    }
    // The trailer is found from the end: in a 40-byte datagram, byte 38 must equal the sum of
    // bytes 0 to 37.
    if (received[n - 2] != ByteSum(received.first(n - 2))) {
        return std::nullopt;
    }
    AcceptedStatus status;
    status.kind = received[kKindOffset];
    // Another kind is still accepted but carries no packs, which lets the peer table refresh a
    // known unit without replacing its records.
    if (status.kind == kBatteryStatusKind) {
        PackReports packs;
        for (std::size_t k = 0; k < packs.size(); ++k) {
            const auto from = received.subspan(kPacksOffset + k * kPackReportSize, kPackReportSize);
            std::copy(from.begin(), from.end(), packs[k].bytes.begin());
        }
        status.packs = packs;
    }
    return status;
}

}  // namespace tesl::remote
