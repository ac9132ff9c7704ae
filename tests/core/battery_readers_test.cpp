/*
 * Checks how EC registers become a BatterySnapshot, with FakeEc as the register map. The first
 * tests set bytes, make addresses fail, call one reader and look at the snapshot: a good read is
 * stored, a failed one leaves the old value. Calls to the EC are counted as differences, because
 * the counter runs on. The last group runs ReadTick and ReadTickListed side by side on one EC,
 * feeds each result into its own next tick, and demands equal results within a limit on the number
 * of lists.
 */
#include "manager/core/battery_readers.h"

#include <gtest/gtest.h>

#include "tests/core/support/fake_ec.h"

namespace tesl {
namespace {

using testing::FakeEc;
namespace r = registers;

class ReadersTest : public ::testing::Test {
  protected:
    void SetUp() override { ec.ForceOpen(); }
    // The order of these members matters: readers is built from ec and snapshot, so both have to
    // be declared, and thus constructed, before it.
    FakeEc ec;
    BatterySnapshot snapshot;
    BatteryReaders readers{ec, snapshot};
};

TEST_F(ReadersTest, PowerStatusBitsGiveExternalPowerAndPresence) {
    struct Case {
        std::uint8_t status;
        bool external, a, b, c;
    };
    // Bit 0 is external power, bits 1 to 3 are packs A, B and C. 0xF0 shows that the upper four
    // bits count for nothing.
    for (const Case& k :
         {Case{0x00, false, false, false, false}, Case{0x01, true, false, false, false},
          Case{0x02, false, true, false, false}, Case{0x04, false, false, true, false},
          Case{0x08, false, false, false, true}, Case{0xFF, true, true, true, true},
          Case{0xF0, false, false, false, false}}) {
        ec.SetPower(k.status);
        ASSERT_TRUE(readers.ReadPowerStatus());
        EXPECT_EQ(snapshot.externalPower, k.external) << int(k.status);
        EXPECT_EQ(snapshot.pack(PackId::A).present, k.a) << int(k.status);
        EXPECT_EQ(snapshot.pack(PackId::B).present, k.b) << int(k.status);
        EXPECT_EQ(snapshot.pack(PackId::C).present, k.c) << int(k.status);
    }
}

// 0x03 sets external power and pack A. The register then changes to 0x00 and fails, so a reader
// that stored anything from the failed read would clear both flags.
TEST_F(ReadersTest, FailedPowerStatusKeepsThePresenceFlags) {
    ec.SetPower(0x03);
    ASSERT_TRUE(readers.ReadPowerStatus());
    ec.SetPower(0x00);
    ec.Fail(r::kPowerStatus);
    EXPECT_FALSE(readers.ReadPowerStatus());
    EXPECT_TRUE(snapshot.externalPower);
    EXPECT_TRUE(snapshot.pack(PackId::A).present);
}

// Pairs a reader with the snapshot field it must fill, through member pointers, so that one test
// body serves all the word registers.
struct WordCase {
    const char* name;
    std::uint16_t offset;
    bool (BatteryReaders::*read)(PackId);
    std::int32_t PackReading::*field;
};

class WordReaderTest : public ReadersTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(WordReaderTest, ReadsLowThenHighAndStoresOnlyWhenBothSucceed) {
    const WordCase& k = GetParam();
    for (PackId pack : kAllPacks) {
        const std::uint16_t address = static_cast<std::uint16_t>(r::PackBase(pack) + k.offset);
        ec.SetWord(address, 0xFFFF);
        ASSERT_TRUE((readers.*k.read)(pack));
        // 65535 shows that the word is taken as unsigned; sign extension would give -1, which
        // ResetPack uses as the reset value of several fields.
        EXPECT_EQ(snapshot.pack(pack).*k.field, 65535) << k.name;

        ec.SetWord(address, 0x1234);
        ASSERT_TRUE((readers.*k.read)(pack));
        EXPECT_EQ(snapshot.pack(pack).*k.field, 0x1234);

        // High byte fails: the old value stays, though the low byte could be read.
        ec.SetWord(address, 0x0102);
        // Both bytes of 0x0102 differ from those of 0x1234, so a half-stored word would show, as
        // 0x1202 or as 0x0134.
        ec.Fail(static_cast<std::uint16_t>(address + 1));
        const int before = ec.Reads();
        EXPECT_FALSE((readers.*k.read)(pack));
        EXPECT_EQ(ec.Reads() - before, 2);
        EXPECT_EQ(snapshot.pack(pack).*k.field, 0x1234);
        // A failure stays until healed. Without this the next step would fail both bytes instead
        // of the low one alone.
        ec.Heal(static_cast<std::uint16_t>(address + 1));

        // Low byte fails: the high byte is still read, the value still kept.
        ec.Fail(address);
        const int before2 = ec.Reads();
        EXPECT_FALSE((readers.*k.read)(pack));
        // Two reads, although the first already failed: the reader does not stop early.
        EXPECT_EQ(ec.Reads() - before2, 2);
        EXPECT_EQ(snapshot.pack(pack).*k.field, 0x1234);
        ec.Heal(address);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, WordReaderTest,
    ::testing::Values(
        WordCase{"TimeToFull", r::kTimeToFull, &BatteryReaders::ReadTimeToFull,
                 &PackReading::timeToFull},
        WordCase{"TimeToEmpty", r::kTimeToEmpty, &BatteryReaders::ReadTimeToEmpty,
                 &PackReading::timeToEmpty},
        WordCase{"Current", r::kCurrent, &BatteryReaders::ReadCurrent, &PackReading::current},
        WordCase{"Remaining", r::kRemainingCapacity, &BatteryReaders::ReadRemainingCapacity,
                 &PackReading::remainingCapacity},
        WordCase{"FullCharge", r::kFullChargeCapacity, &BatteryReaders::ReadFullChargeCapacity,
                 &PackReading::fullChargeCapacity},
        WordCase{"CycleCount", r::kCycleCount, &BatteryReaders::ReadCycleCount,
                 &PackReading::cycleCount}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The blocks do not lie in pack order: C is 0x40 above A, and B is 0x80 above it. A base worked
// out from the pack's letter would swap B and C.
TEST_F(ReadersTest, PackBlocksLieAtTheirOwnBases) {
    ec.SetWord(0x0714, 111);
    ec.SetWord(0x0794, 222);
    ec.SetWord(0x0754, 333);
    for (PackId pack : kAllPacks)
        ASSERT_TRUE(readers.ReadCurrent(pack));
    EXPECT_EQ(snapshot.pack(PackId::A).current, 111);
    EXPECT_EQ(snapshot.pack(PackId::B).current, 222);
    EXPECT_EQ(snapshot.pack(PackId::C).current, 333);
}

TEST_F(ReadersTest, TemperatureIsNotSignExtended) {
    // As a signed byte 200 would read as -56.
    ec.SetByte(0x077A, 200);
    ASSERT_TRUE(readers.ReadTemperature(PackId::C));
    EXPECT_EQ(snapshot.pack(PackId::C).temperature, 200);
    ec.Fail(0x077A);
    // Setting a byte does not heal its address, so the read still fails and 200 stays.
    ec.SetByte(0x077A, 5);
    EXPECT_FALSE(readers.ReadTemperature(PackId::C));
    EXPECT_EQ(snapshot.pack(PackId::C).temperature, 200);
}

TEST_F(ReadersTest, DischargingIsBitSixOfTheStatusLowByte) {
    // 0x4000 has the same bit in the high byte and catches swapped bytes; 0x00BF has every low bit
    // except bit 6.
    for (auto [word, discharging] : {std::pair{0x0040, true}, std::pair{0x4000, false},
                                     std::pair{0x00BF, false}, std::pair{0xFFFF, true}}) {
        ec.SetWord(0x07AC, static_cast<std::uint16_t>(word));
        ASSERT_TRUE(readers.ReadPackStatus(PackId::B));
        EXPECT_EQ(snapshot.pack(PackId::B).discharging, discharging) << word;
    }
    // Only the high byte fails, and the flag lies in the low one. The flag still stays true, so a
    // status word counts only when both bytes were read.
    ec.Fail(0x07AD);
    ec.SetWord(0x07AC, 0x0000);
    EXPECT_FALSE(readers.ReadPackStatus(PackId::B));
    EXPECT_TRUE(snapshot.pack(PackId::B).discharging);
}

TEST_F(ReadersTest, PackNameRules) {
    struct Case {
        const char* what;
        PackId pack;
        std::uint8_t length;
        std::string chars;
        std::string expected;
    };
    // The length is capped at six, and a zero byte ends the name before that. The case with a zero
    // byte passes its size to std::string, which would otherwise stop at "ZA" itself. The last
    // case turns the Latin-1 byte C4 into its UTF-8 form, C3 84.
    for (const Case& k : {Case{"six", PackId::A, 6, "ZAV780", "ZAV780"},
                          Case{"length zero", PackId::A, 0, "ZAV780", ""},
                          Case{"seven cut to six", PackId::B, 7, "ZAV7801", "ZAV780"},
                          Case{"length 255", PackId::C, 255, "ABCDEFGH", "ABCDEF"},
                          Case{"short", PackId::C, 3, "ZAV780", "ZAV"},
                          Case{"zero byte ends", PackId::A, 6, std::string("ZA\0V78", 6), "ZA"},
                          Case{"latin-1", PackId::A, 2, "\xC4X", "\xC3\x84X"}}) {
        ec.SetName(k.chars);
        ec.SetByte(static_cast<std::uint16_t>(r::PackBase(k.pack) + r::kNameLength), k.length);
        EXPECT_EQ(readers.ReadPackName(k.pack), k.expected) << k.what;
    }
}

TEST_F(ReadersTest, PackNameReadsAtMostSixCharactersAndSkipsFailedOnes) {
    ec.SetName("ZAV780XYZ");
    ec.SetByte(0x073B, 9);
    int before = ec.Reads();
    EXPECT_EQ(readers.ReadPackName(PackId::A), "ZAV780");
    // One read for the length and six for characters, although the length says 9.
    EXPECT_EQ(ec.Reads() - before, 7);

    // The characters start at 0x0400, so this is the third one. Its zero ends the name, and the
    // good characters after it are lost.
    ec.Fail(0x0402);
    EXPECT_EQ(readers.ReadPackName(PackId::A), "ZA");  // position 2 stays zero
    ec.Fail(0x073B);
    before = ec.Reads();
    EXPECT_EQ(readers.ReadPackName(PackId::A), "");
    // Without a length no character is read.
    EXPECT_EQ(ec.Reads() - before, 1);
}

TEST_F(ReadersTest, ResetPackRestoresTheResetValues) {
    PackReading& a = snapshot.pack(PackId::A);
    // Each value differs from the reset value expected below, so a field that ResetPack forgot
    // would show.
    a = PackReading{true, 30, 10, 20, true, 500, 100, 200, 3, "X", 50, PackState::InUse, 4, true};
    readers.ResetPack(PackId::A);
    EXPECT_FALSE(a.present);
    EXPECT_EQ(a.temperature, -1);
    EXPECT_EQ(a.timeToFull, 65535);
    EXPECT_EQ(a.timeToEmpty, 65535);
    EXPECT_FALSE(a.discharging);
    EXPECT_EQ(a.current, -1);
    EXPECT_EQ(a.remainingCapacity, -1);
    EXPECT_EQ(a.fullChargeCapacity, -1);
    EXPECT_EQ(a.cycleCount, -1);
    EXPECT_EQ(a.percent, 0);
    EXPECT_EQ(a.state, PackState::NotPresent);
    EXPECT_EQ(a.nameMismatchCount, 0);
    EXPECT_FALSE(a.nameWarning);
}

TEST(ReadersClosedLibrary, EveryReadFailsAndNothingChanges) {
    FakeEc ec;
    ec.openSucceeds = false;
    ec.Open();
    // External power and all three packs are set in the register, so a reader that stored despite
    // the closed library would change the snapshot.
    ec.SetPower(0x0F);
    BatterySnapshot snapshot;
    BatteryReaders readers(ec, snapshot);
    EXPECT_FALSE(readers.ReadPowerStatus());
    EXPECT_FALSE(readers.ReadCycleCount(PackId::A));
    EXPECT_FALSE(snapshot.pack(PackId::A).present);
    EXPECT_EQ(snapshot.pack(PackId::A).cycleCount, -1);
}

// The listed tick against the plain one on the same EC, tick after tick: the same result
// always, one list once the path is known, and a few when the path changed.
struct ListedCase {
    const char* name;
    void (*change)(FakeEc&);
    int listsAtMost;  // for the tick after the change
};

class ListedTickTest : public ::testing::TestWithParam<ListedCase> {};

TEST_P(ListedTickTest, GivesReadTicksResultInFewLists) {
    FakeEc ec;
    ec.ForceOpen();
    ec.SetName("BAT-01");
    ec.SetPack(PackId::A, 5000, 7800, 200, true);
    ec.SetPack(PackId::C, 7000, 7600, 0, false);
    ec.SetExternalPower(true);
    // The plan lives across the ticks: the listed tick learns its path in it, which is what lets a
    // later tick manage with one list.
    TickPlan plan;
    BatterySnapshot plain;
    BatterySnapshot listed;
    auto tickBoth = [&](int* lists) {
        const TickReads expected = ReadTick(ec, plain);
        const TickReads got = ReadTickListed(ec, listed, plan, lists);
        EXPECT_EQ(got, expected);
        // Each way goes on from its own result, so a difference would carry into the following
        // ticks rather than be hidden.
        plain = expected.values;
        listed = got.values;
    };
    int lists = 0;
    tickBoth(&lists);
    EXPECT_LE(lists, 3);
    lists = 0;
    tickBoth(&lists);
    EXPECT_EQ(lists, 1) << "a tick on the known path";

    GetParam().change(ec);
    lists = 0;
    tickBoth(&lists);
    EXPECT_LE(lists, GetParam().listsAtMost);
    lists = 0;
    // Nothing is healed in between, so a failing register fails again here and the same limit has
    // to hold.
    tickBoth(&lists);
    EXPECT_LE(lists, GetParam().listsAtMost) << "the tick after";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ListedTickTest,
    ::testing::Values(
        ListedCase{"Values", [](FakeEc& ec) { ec.SetPack(PackId::A, 4000, 7700, 300, true); }, 1},
        // A pack never seen: its name's length is learnt on the way, too.
        ListedCase{"PackInserted", [](FakeEc& ec) { ec.SetPack(PackId::B, 100, 7800, 9, true); },
                   3},
        ListedCase{"PackRemoved", [](FakeEc& ec) { ec.RemovePack(PackId::A); }, 2},
        ListedCase{"NameShorter",
                   [](FakeEc& ec) { ec.SetByte(r::PackBase(PackId::C) + r::kNameLength, 2); }, 2},
        ListedCase{"PowerStatusFails", [](FakeEc& ec) { ec.Fail(r::kPowerStatus); }, 1},
        // Every failed read ends its list; the next list goes on after it.
        ListedCase{"TwoReadsFail",
                   [](FakeEc& ec) {
                       // Two failures split the tick into three lists at most: one up to each
                       // failed read and one for the rest.
                       ec.Fail(r::PackBase(PackId::A) + r::kCurrent);
                       ec.Fail(r::PackBase(PackId::C) + r::kTemperature);
                   },
                   3},
        ListedCase{"EverythingFails",
                   [](FakeEc& ec) {
                       // The counter is wider than an address on purpose: a 16-bit one would wrap
                       // from 0xFFFF to 0 and never reach 0x10000.
                       for (unsigned address = 0; address < 0x10000; ++address)
                           ec.Fail(static_cast<std::uint16_t>(address));
                   },
                   1}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tesl
