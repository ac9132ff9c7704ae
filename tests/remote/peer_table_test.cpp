/*
 * Checks that the peer table keeps one entry per hardware address in first-heard order, updates it
 * with each datagram and drops silent units when it ages. The tests feed RecordHeard with small
 * numbered addresses and compare Entries afterwards. An ageing pass takes units with a count of
 * zero out of Entries and sets the other counts back to zero. A unit therefore has to be missed
 * between two passes before it goes, which is why several tests call Age twice.
 */
#include "manager/remote/peer_table.h"

#include <gtest/gtest.h>

namespace tesl::remote {
namespace {

// Units differ only in the last byte, the one LastMacBytes reads back.
HardwareAddress Mac(std::uint8_t last) {
    return {0x02, 0x00, 0x5E, 0x10, 0x00, last};
}
Ipv4Address Ip(std::uint8_t last) {
    return {10, 77, 0, last};
}
// One marked byte is enough to tell which datagram's packs an entry holds; the rest stays zero.
PackReports Packs(std::uint8_t marker) {
    PackReports p{};
    p[0].bytes[0] = marker;
    return p;
}

std::vector<std::uint8_t> LastMacBytes(const PeerTable& t) {
    std::vector<std::uint8_t> out;
    for (const auto& e : t.Entries()) {
        out.push_back(e.macAddress[5]);
    }
    return out;
}

TEST(PeerTable, FirstDatagramAppendsWithCountOne) {
    PeerTable t;
    t.RecordHeard(Mac(1), Ip(1), Packs(10));
    ASSERT_EQ(t.Count(), 1u);
    EXPECT_EQ(t.Entries()[0], (PeerEntry{Packs(10), Mac(1), Ip(1), 1}));
}

TEST(PeerTable, SameMacFromANewAddressUpdatesTheOneEntry) {
    PeerTable t;
    t.RecordHeard(Mac(1), Ip(1), Packs(10));
    t.RecordHeard(Mac(2), Ip(2), Packs(20));
    t.RecordHeard(Mac(1), Ip(9), Packs(11));
    ASSERT_EQ(t.Count(), 2u);
    // The hardware address is the key: the third datagram replaces the address and packs of the
    // first entry and raises its count to 2, without moving it behind unit 2.
    const PeerEntry first = t.Entries()[0];
    EXPECT_EQ(first.macAddress, Mac(1));
    EXPECT_EQ(first.ipAddress, Ip(9));
    EXPECT_EQ(first.packs, Packs(11));
    EXPECT_EQ(first.heardCount, 2u);
    EXPECT_EQ(Ipv4AddressText(first.ipAddress), "10.77.0.9");
}

TEST(PeerTable, AgeingPassOverCounts3005KeepsFirstAndLastWithCountZero) {
    PeerTable t;
    const std::uint32_t counts[] = {3, 0, 0, 5};
    for (std::uint8_t i = 0; i < 4; ++i) {
        // A unit can enter the table only by being heard, which already counts as one. The pass
        // after this loop brings the counts to zero, so that the next loop can set exactly 3, 0, 0
        // and 5.
        t.RecordHeard(Mac(i), Ip(i), Packs(i));
    }
    t.Age();  // all counts now 0
    for (std::uint8_t i = 0; i < 4; ++i) {
        for (std::uint32_t n = 0; n < counts[i]; ++n) {
            t.RecordHeard(Mac(i), Ip(i), Packs(i));
        }
    }
    t.Age();
    const auto entries = t.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].macAddress, Mac(0));
    EXPECT_EQ(entries[1].macAddress, Mac(3));
    // The survivors start the next period at zero, whether they were heard three times or five.
    EXPECT_EQ(entries[0].heardCount, 0u);
    EXPECT_EQ(entries[1].heardCount, 0u);
}

TEST(PeerTable, FiveUnitsKeepFirstHeardOrderAndTheFirstFourAreShown) {
    PeerTable t;
    // The order is deliberately unsorted: a table sorted by address would give 1, 3, 5, 7, 9 and
    // fail.
    for (std::uint8_t i : {5, 3, 9, 1, 7}) {
        t.RecordHeard(Mac(i), Ip(i), Packs(i));
    }
    t.RecordHeard(Mac(9), Ip(9), Packs(0));  // a later datagram does not move it
    EXPECT_EQ(LastMacBytes(t), (std::vector<std::uint8_t>{5, 3, 9, 1, 7}));
    const auto shown = t.FirstEntries(4);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[3].macAddress, Mac(1));
}

TEST(PeerTable, RemovalKeepsTheOrderOfTheOthers) {
    PeerTable t;
    for (std::uint8_t i = 1; i <= 5; ++i) {
        t.RecordHeard(Mac(i), Ip(i), Packs(i));
    }
    t.Age();
    // Units 2 and 3 stay silent, so two neighbouring entries leave in the same pass.
    for (std::uint8_t i : {1, 4, 5}) {
        t.RecordHeard(Mac(i), Ip(i), Packs(i));
    }
    t.Age();
    EXPECT_EQ(LastMacBytes(t), (std::vector<std::uint8_t>{1, 4, 5}));
    t.RecordHeard(Mac(2), Ip(2), Packs(2));  // a returning unit goes to the end
    EXPECT_EQ(LastMacBytes(t), (std::vector<std::uint8_t>{1, 4, 5, 2}));
}

// The units behind a removed one move up; a datagram of each still reaches its own entry.
TEST(PeerTable, AfterARemovalEachUnitHeardUpdatesItsOwnEntry) {
    PeerTable t;
    for (std::uint8_t i = 1; i <= 4; ++i) {
        t.RecordHeard(Mac(i), Ip(i), Packs(i));
    }
    t.Age();
    for (std::uint8_t i : {1, 3, 4}) {
        t.RecordHeard(Mac(i), Ip(i), Packs(i));
    }
    t.Age();  // unit 2 fell silent
    // Unit 3 has moved from position 2 to position 1. A position remembered from before the
    // removal would now lead to unit 4's entry.
    t.RecordHeard(Mac(3), Ip(33), Packs(33));
    t.RecordHeard(Mac(1), Ip(11), Packs(11));
    // The last field is the count: 1 for the two units heard since the pass, 0 for unit 4, whose
    // packs and address must be untouched.
    EXPECT_EQ(t.Entries(), (std::vector<PeerEntry>{{Packs(11), Mac(1), Ip(11), 1},
                                                   {Packs(33), Mac(3), Ip(33), 1},
                                                   {Packs(4), Mac(4), Ip(4), 0}}));
}

TEST(PeerTable, AgeingAfterwardsRunsUnderTheSameCall) {
    PeerTable t;
    t.RecordHeard(Mac(1), Ip(1), Packs(1));
    t.RecordHeard(Mac(2), Ip(2), Packs(2));
    t.Age();
    // The datagram counts before the pass runs: unit 2 goes from 0 to 1, survives and is reset to
    // 0, while unit 1 leaves. With the pass first, both would leave and unit 2 would return with a
    // count of 1.
    t.RecordHeard(Mac(2), Ip(2), Packs(2), PeerTable::Ageing::RunAfterwards);
    ASSERT_EQ(t.Count(), 1u);
    EXPECT_EQ(t.Entries()[0].macAddress, Mac(2));
    EXPECT_EQ(t.Entries()[0].heardCount, 0u);
}

// Without pack records an unknown unit is not added. A known one takes the new address and a
// higher count but keeps its last packs; the count ends at 2 because the first, ignored datagram
// left no trace.
TEST(PeerTable, DatagramWithoutPackRecordsRefreshesOnlyAKnownUnit) {
    PeerTable t;
    t.RecordHeard(Mac(1), Ip(1), std::nullopt);
    EXPECT_EQ(t.Count(), 0u);
    t.RecordHeard(Mac(1), Ip(1), Packs(42));
    t.RecordHeard(Mac(1), Ip(3), std::nullopt);
    ASSERT_EQ(t.Count(), 1u);
    EXPECT_EQ(t.Entries()[0].packs, Packs(42));
    EXPECT_EQ(t.Entries()[0].ipAddress, Ip(3));
    EXPECT_EQ(t.Entries()[0].heardCount, 2u);
}

TEST(PeerTable, ClearEmptiesTheTable) {
    PeerTable t;
    t.RecordHeard(Mac(1), Ip(1), Packs(1));
    t.Clear();
    EXPECT_EQ(t.Count(), 0u);
}

// A receiver that stops clears its table; the units heard after its next start are new ones.
TEST(PeerTable, AfterClearAUnitHeardAgainIsListedAnew) {
    PeerTable t;
    t.RecordHeard(Mac(1), Ip(1), Packs(1));
    t.RecordHeard(Mac(2), Ip(2), Packs(2));
    t.Clear();
    // A count of 1 and the first position show that nothing of the earlier entry survived Clear.
    t.RecordHeard(Mac(2), Ip(2), Packs(20));
    EXPECT_EQ(t.Entries(), (std::vector<PeerEntry>{{Packs(20), Mac(2), Ip(2), 1}}));
}

// Hardware address bytes print as two upper-case hex digits with a leading zero; IPv4 bytes print
// in decimal without padding.
TEST(PeerTable, DisplayForms) {
    EXPECT_EQ(MacAddressText({0x00, 0x1a, 0x2B, 0xc0, 0xFF, 0x09}), "00:1A:2B:C0:FF:09");
    EXPECT_EQ(Ipv4AddressText({192, 168, 0, 255}), "192.168.0.255");
    EXPECT_EQ(Ipv4AddressText({0, 0, 0, 0}), "0.0.0.0");
}

}  // namespace
}  // namespace tesl::remote
