/*
 * Checks both directions of the 32-byte status datagram: building it from a battery snapshot and
 * deciding whether received bytes are acceptable. The kind is at byte 8, three pack records of
 * seven bytes start at byte 9, and the checksum and '@' close the datagram. The acceptance cases
 * each change a valid example, and Reseal renews the trailer where a case must get past the
 * checksum to test another rule.
 */
#include "manager/remote/status_datagram.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/remote/datagram_bytes.h"

namespace tesl::remote {
namespace {

using testing::FillWorkedExample;
using testing::MarkedDatagram;
using testing::Reseal;
using testing::WorkedExampleBytes;

TEST(StatusDatagram, WorkedExampleBuildsTheDocumentedBytes) {
    BatterySnapshot s;
    FillWorkedExample(s);
    const StatusDatagram d = BuildStatusDatagram(s);
    // Comparing whole vectors checks the length as well as each byte.
    EXPECT_EQ(std::vector<std::uint8_t>(d.begin(), d.end()), WorkedExampleBytes());
}

TEST(StatusDatagram, AllPacksAbsentGiveChecksumA0) {
    const StatusDatagram d = BuildStatusDatagram(BatterySnapshot{});
    EXPECT_EQ(d[30], 0xA0);
    EXPECT_EQ(d[31], '@');
    for (std::size_t k = 0; k < 3; ++k) {
        // Record k covers bytes 9 + 7k up to, but not including, 16 + 7k. The last one ends at
        // byte 29, right before the checksum at 30.
        const std::vector<std::uint8_t> pack(d.begin() + 9 + 7 * k, d.begin() + 16 + 7 * k);
        EXPECT_EQ(pack, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
    }
}

TEST(StatusDatagram, PackReportCarriesLowTemperatureByteBigEndianTimesStateAndWarning) {
    PackReading p;
    // 0x1FE is cut to 0xFE.
    p.temperature = 0x1FE;  // only the low 8 bits travel
    p.timeToFull = 0x1234;
    p.timeToEmpty = 65535;
    p.state = PackState::Standby;
    p.nameWarning = true;
    const PackReport r = MakePackReport(p);
    // The times are stored high byte first, so 0x1234 becomes 12 34, and the accessors below must
    // join the bytes again in the same order.
    EXPECT_EQ(r.bytes, (std::array<std::uint8_t, 7>{0xFE, 0x12, 0x34, 0xFF, 0xFF, 2, 1}));
    EXPECT_EQ(r.timeToFull(), 0x1234);
    EXPECT_EQ(r.timeToEmpty(), 0xFFFF);
    EXPECT_TRUE(r.nameWarning());
}

TEST(StatusDatagram, WorkedExampleIsAcceptedWithItsPackRecords) {
    const auto bytes = WorkedExampleBytes();
    const auto status = AcceptStatusDatagram(bytes);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kind, 1);
    ASSERT_TRUE(status->packs.has_value());
    EXPECT_EQ((*status->packs)[0].temperature(), 25);
    EXPECT_EQ((*status->packs)[0].timeToEmpty(), 120);
    EXPECT_EQ((*status->packs)[1].state(), 0);
    EXPECT_EQ((*status->packs)[2].timeToFull(), 45);
    EXPECT_EQ((*status->packs)[2].state(), 3);
}

// One change to a fresh copy of the valid example and the expected verdict. The name becomes the
// test's name and has to be unique.
struct Mutation {
    std::string name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    bool accepted;
};

class AcceptanceTable : public ::testing::TestWithParam<Mutation> {};

TEST_P(AcceptanceTable, DecidesAsTheRulesSay) {
    auto bytes = WorkedExampleBytes();
    GetParam().apply(bytes);
    EXPECT_EQ(AcceptStatusDatagram(bytes).has_value(), GetParam().accepted);
}

// The exclusive or changes the byte whatever its value was. The trailer is left alone, so a
// changed payload byte no longer fits the checksum.
auto FlipByte(std::size_t i) {
    return [i](std::vector<std::uint8_t>& d) { d[i] ^= 0x01; };
}

// In the lambdas the comma runs the edit first and Reseal second. Bytes 4 and 5 must be zero even
// under a matching checksum, while the length field and the kind may hold other values. Fewer than
// 32 bytes are refused even when resealed. Longer datagrams pass only with the trailer in their
// last two bytes: 40 bytes resealed are accepted, but 40 bytes with the old trailer still at 30
// and 31 are not.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, AcceptanceTable,
    ::testing::Values(
        Mutation{"unchanged", [](auto&) {}, true}, Mutation{"signature0", FlipByte(0), false},
        Mutation{"signature1", FlipByte(1), false}, Mutation{"signature2", FlipByte(2), false},
        Mutation{"signature3", FlipByte(3), false},
        Mutation{"reserved4", [](auto& d) { d[4] = 1, Reseal(d); }, false},
        Mutation{"reserved5", [](auto& d) { d[5] = 0x80, Reseal(d); }, false},
        Mutation{"terminator", [](auto& d) { d[31] = '#'; }, false},
        Mutation{"checksumPlusOne", [](auto& d) { d[30] = static_cast<std::uint8_t>(d[30] + 1); },
                 false},
        Mutation{"checksumMinusOne", [](auto& d) { d[30] = static_cast<std::uint8_t>(d[30] - 1); },
                 false},
        Mutation{"lengthFieldIgnored", [](auto& d) { d[7] = 0x99, Reseal(d); }, true},
        Mutation{"otherKindStillPassesTheChecks", [](auto& d) { d[8] = 2, Reseal(d); }, true},
        Mutation{"payloadByteChangedWithoutChecksum", FlipByte(12), false},
        Mutation{"empty", [](auto& d) { d.clear(); }, false},
        Mutation{"signatureOnly", [](auto& d) { d.resize(4); }, false},
        Mutation{"resealedShort31", [](auto& d) { d.resize(31), Reseal(d); }, false},
        Mutation{"resealedShort10", [](auto& d) { d.resize(10), Reseal(d); }, false},
        Mutation{"truncatedLast", [](auto& d) { d.pop_back(); }, false},
        Mutation{"longWithTrailerAtEnd", [](auto& d) { d.resize(40, 0x33), Reseal(d); }, true},
        Mutation{"longWithOldTrailerInside", [](auto& d) { d.resize(40, 0x33); }, false},
        Mutation{"maximumBuffer", [](auto& d) { d.resize(1412, 0xFF), Reseal(d); }, true}),
    [](const auto& p) { return p.param.name; });

TEST(StatusDatagram, OtherKindsCarryNoPackRecords) {
    auto bytes = WorkedExampleBytes();
    // The datagram itself stays valid, so the kind is reported, but the bytes from 9 on are not
    // read as packs.
    bytes[8] = 7;
    Reseal(bytes);
    const auto status = AcceptStatusDatagram(bytes);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kind, 7);
    EXPECT_FALSE(status->packs.has_value());
}

TEST(StatusDatagram, RecordsOfALongDatagramComeFromTheFixedOffsets) {
    auto bytes = MarkedDatagram(77);
    // Resealing puts the trailer at bytes 62 and 63 while the records stay at byte 9. Counted back
    // from the end, the first temperature would come from byte 41 and read 0xAB, which is 171
    // instead of 77.
    bytes.resize(64, 0xAB);
    Reseal(bytes);
    const auto status = AcceptStatusDatagram(bytes);
    ASSERT_TRUE(status && status->packs);
    EXPECT_EQ((*status->packs)[0].temperature(), 77);
}

}  // namespace
}  // namespace tesl::remote
