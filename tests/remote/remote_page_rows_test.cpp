/*
 * Checks how the peer table and its raw pack reports become the text rows of the remote page.
 * RemotePageRows turns a table into at most four unit rows, UnitRowFor builds a single row and
 * PackLineFor a single pack's line. Report and Absent make the raw bytes that these functions
 * decode. The parameterized cases cover the state, time and temperature columns, and the last
 * tests cover language and notes.
 */
#include "manager/remote/remote_page_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesl::remote {
namespace {

// Lays the values out as a pack record: times go high byte first, so 125 becomes 00 7D, and the
// state is the sixth byte. The last byte, the name warning, stays 0.
PackReport Report(std::uint8_t temperature, std::uint16_t toFull, std::uint16_t toEmpty,
                  std::uint8_t state) {
    PackReport r;
    r.bytes = {temperature,
               static_cast<std::uint8_t>(toFull >> 8),
               static_cast<std::uint8_t>(toFull & 0xFF),
               static_cast<std::uint8_t>(toEmpty >> 8),
               static_cast<std::uint8_t>(toEmpty & 0xFF),
               state,
               0};
    return r;
}

// These are the bytes a datagram carries for a pack that is not there: 0xFF for the temperature
// and both times, and state 0.
PackReport Absent() {
    return Report(0xFF, 0xFFFF, 0xFFFF, 0);
}

TEST(RemotePageRows, FiveUnitsHeardListTheFirstFourInFirstHeardOrder) {
    PeerTable table;
    for (std::uint8_t i = 1; i <= 5; ++i) {
        table.RecordHeard({0x02, 0x4C, 0x41, 0x4E, 0x00, i}, {10, 77, 0, i},
                          PackReports{Absent(), Absent(), Absent()});
    }
    // A later datagram of the first unit does not move it.
    table.RecordHeard({0x02, 0x4C, 0x41, 0x4E, 0x00, 1}, {10, 77, 0, 9},
                      PackReports{Absent(), Absent(), Absent()});
    const auto rows = RemotePageRows(table);
    ASSERT_EQ(rows.size(), 4u);
    // The first row shows the address from the later datagram, still in first place. Unit 5 was
    // heard but lies beyond the four rows.
    const char* ips[] = {"10.77.0.9", "10.77.0.2", "10.77.0.3", "10.77.0.4"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].index, std::to_string(i + 1));
        EXPECT_EQ(rows[i].ipText, ips[i]);
        // Row numbers start at 1 and match the units' last byte here. The fixed "0" before the
        // digit works because there are fewer than ten rows.
        EXPECT_EQ(rows[i].macText, "02:4C:41:4E:00:0" + std::to_string(i + 1));
    }
}

TEST(RemotePageRows, AnEmptyTableShowsNoUnits) {
    EXPECT_TRUE(RemotePageRows(PeerTable{}).empty());
}

// One raw report with the text and badge expected for it. The name becomes part of the test's
// name, so it must be unique and made of letters, digits or underscores.
struct LineCase {
    const char* name;
    PackReport report;
    const char* temperature;
    const char* timeToFull;
    const char* timeToEmpty;
    StateBadge badge;
};

class PackLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(PackLines, ColumnsFollowTheState) {
    const LineCase& c = GetParam();
    // Pack positions count from zero, so 1 gives "Battery B" in every case.
    const RemotePackLine line = PackLineFor(1, c.report);
    EXPECT_EQ(line.label, "Battery B");
    EXPECT_EQ(line.temperature, c.temperature);
    EXPECT_EQ(line.timeToFull, c.timeToFull);
    EXPECT_EQ(line.timeToEmpty, c.timeToEmpty);
    EXPECT_EQ(line.badge, c.badge);
}

// State 3 shows only the time to full and state 1 only the time to empty: 125 minutes become 2 hr
// 5 min, and the 40 to empty of a charging pack stays hidden. A time of 0 is a real value, while
// 0xFFFF gives dashes. State 7 gets the Charging badge but no times, although its report has 61
// and 5. A temperature byte of 200 must print as 200, where a signed byte would give -56.
INSTANTIATE_TEST_SUITE_P(
    States, PackLines,
    ::testing::Values(LineCase{"Charging125", Report(31, 125, 0xFFFF, 3), "31", "2 hr 5 min",
                               "-- hr -- min", StateBadge::Charging},
                      LineCase{"ChargingZero", Report(31, 0, 0xFFFF, 3), "31", "0 hr 0 min",
                               "-- hr -- min", StateBadge::Charging},
                      LineCase{"ChargingNotAvailable", Report(31, 0xFFFF, 40, 3), "31",
                               "-- hr -- min", "-- hr -- min", StateBadge::Charging},
                      LineCase{"InUse59", Report(25, 30, 59, 1), "25", "-- hr -- min",
                               "0 hr 59 min", StateBadge::InUse},
                      LineCase{"InUseNotAvailable", Report(25, 30, 0xFFFF, 1), "25", "-- hr -- min",
                               "-- hr -- min", StateBadge::InUse},
                      LineCase{"Standby", Report(28, 10, 20, 2), "28", "-- hr -- min",
                               "-- hr -- min", StateBadge::Standby},
                      LineCase{"Absent", Absent(), "--", "-- hr -- min", "-- hr -- min",
                               StateBadge::NotPresent},
                      LineCase{"UnknownStateSevenIsCharging", Report(40, 61, 5, 7), "40",
                               "-- hr -- min", "-- hr -- min", StateBadge::Charging},
                      LineCase{"HotPackShowsTheByteUnsigned", Report(200, 0, 0, 2), "200",
                               "-- hr -- min", "-- hr -- min", StateBadge::Standby}),
    [](const auto& param) { return std::string(param.param.name); });

// The packs carry the battery page's names, in the page's language.
TEST(RemotePageRows, LabelsNameThePacksAsTheBatteryPageDoes) {
    PeerEntry entry;
    entry.packs = {Absent(), Absent(), Absent()};
    // The position counts from zero and the shown index from one, so 2 becomes "3".
    const RemoteUnitRow row = UnitRowFor(2, entry);
    EXPECT_EQ(row.index, "3");
    EXPECT_EQ(row.packs[0].label, "Battery A");
    EXPECT_EQ(row.packs[2].label, "Battery C");
    // The braces hold the language, here 1, and the list of own addresses, here empty.
    const RemoteUnitRow vietnamese = UnitRowFor(2, entry, {1, {}});
    EXPECT_EQ(vietnamese.packs[0].label, "Pin A");
    EXPECT_EQ(vietnamese.packs[1].label, "Pin B");
    // The times keep their one form on this page.
    EXPECT_EQ(vietnamese.packs[1].timeToFull, "-- hr -- min");
}

TEST(RemotePageRows, TheOwnUnitAndASilentUnitCarryTheirNotes) {
    PeerTable table;
    const PackReports packs{Absent(), Absent(), Absent()};
    for (std::uint8_t i = 1; i <= 3; ++i)
        table.RecordHeard({0x02, 0, 0, 0, 0, i}, {10, 77, 0, i}, packs);
    // This pass sets all three counts to zero, so the datagrams that follow decide who counts as
    // heard in the second period.
    table.Age();
    table.RecordHeard({0x02, 0, 0, 0, 0, 1}, {10, 77, 0, 1}, packs);
    table.RecordHeard({0x02, 0, 0, 0, 0, 3}, {10, 77, 0, 3}, packs);
    table.Age();  // unit 2 was not heard for a whole period

    struct Case {
        std::int32_t language;
        std::vector<Ipv4Address> own;
        std::vector<std::string> notes;
    } cases[] = {
        {0, {}, {"", "silent", ""}},
        {0, {{10, 77, 0, 3}}, {"", "silent", "this unit"}},
        {0, {{10, 77, 0, 9}, {10, 77, 0, 2}}, {"", "this unit, silent", ""}},
        {1, {{10, 77, 0, 1}}, {"máy này", "mất liên lạc", ""}},
    };
    for (const Case& c : cases) {
        const auto rows = RemotePageRows(table, {c.language, c.own});
        ASSERT_EQ(rows.size(), 3u);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            SCOPED_TRACE(r);
            EXPECT_EQ(rows[r].note, c.notes[r]);
            // Only unit 2 is silent, whatever the language or own addresses. Its row keeps its
            // place and number, so the rows after it do not shift.
            EXPECT_EQ(rows[r].silent, r == 1);
            EXPECT_EQ(rows[r].index, std::to_string(r + 1));
        }
    }
}

}  // namespace
}  // namespace tesl::remote
