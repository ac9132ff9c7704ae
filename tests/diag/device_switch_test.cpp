/*
 * Checks that switching a radio reads register 0x0120, changes one bit and writes the byte back
 * once. SwitchRadio runs directly on an opened fake, whose write log and image show the result.
 * Turning on read or write faults shows at which of the two steps the switch stopped.
 */
#include "tools/diag/core/device_switch.h"

#include <gtest/gtest.h>

#include "tests/diag/fake_ec.h"

namespace pelmot {
namespace {

struct SwitchCase {
    Radio radio;
    std::uint8_t before;
    bool checked;
    // The whole byte expected on the wire, so a change to a neighbouring bit fails the row.
    std::uint8_t written;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << InfoOf(c.radio).label << (c.checked ? " checked on 0x" : " unchecked on 0x") << std::hex
        << int{c.before};
}

class DeviceSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(DeviceSwitchTest, ReadModifyWriteOfTheSwitchRegister) {
    const SwitchCase& c = GetParam();
    testing::FakeEc ec;
    ASSERT_TRUE(ec.Open());
    ec.Set(0x0120, c.before);
    // A marker in the next register, to show that the write touches a single byte.
    ec.Set(0x0121, 0x77);
    EXPECT_EQ(SwitchRadio(ec, c.radio, c.checked), SwitchOutcome::Written);
    const auto writes = ec.Writes();
    // This must stop the test on a mismatch, because the next lines index the first entry.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, 0x0120);
    EXPECT_EQ(writes[0].second, c.written);
    EXPECT_EQ(ec.regs[0x0121], 0x77);
}

// The masks are 0x01 for Wifi, 0x02 for BlueTooth, 0x04 for Mobile35G and 0x08 for Rfid. For
// example 0xF0 | 0x04 = 0xF4 going on, and 0xFF without 0x01 = 0xFE going off.
INSTANTIATE_TEST_SUITE_P(
    Radios, DeviceSwitchTest,
    ::testing::Values(SwitchCase{Radio::BlueTooth, 0x09, true, 0x0B},
                      SwitchCase{Radio::BlueTooth, 0x0B, false, 0x09},
                      SwitchCase{Radio::Wifi, 0x00, true, 0x01},
                      SwitchCase{Radio::Wifi, 0xFF, false, 0xFE},
                      SwitchCase{Radio::Mobile35G, 0xF0, true, 0xF4},
                      SwitchCase{Radio::Rfid, 0x0F, false, 0x07},
                      // Setting a bit that is already set writes the byte unchanged.
                      SwitchCase{Radio::Rfid, 0x08, true, 0x08}));

TEST(DeviceSwitch, NothingIsWrittenWhenTheReadFails) {
    testing::FakeEc ec;
    ASSERT_TRUE(ec.Open());
    ec.Set(0x0120, 0x09);
    ec.failReads = true;
    EXPECT_EQ(SwitchRadio(ec, Radio::BlueTooth, true), SwitchOutcome::ReadFailed);
    EXPECT_TRUE(ec.Writes().empty());
    EXPECT_EQ(ec.regs[0x0120], 0x09);
}

TEST(DeviceSwitch, RefusedWriteIsReported) {
    testing::FakeEc ec;
    ASSERT_TRUE(ec.Open());
    // The read still works, so the failure comes from the second step.
    ec.failWrites = true;
    EXPECT_EQ(SwitchRadio(ec, Radio::Wifi, true), SwitchOutcome::WriteFailed);
}

TEST(DeviceSwitch, KeywordsAndMasks) {
    EXPECT_EQ(RadioByKeyword("bluetooth"), Radio::BlueTooth);
    EXPECT_EQ(RadioByKeyword("3.5g"), Radio::Mobile35G);
    EXPECT_FALSE(RadioByKeyword("BLUETOOTH"));
    EXPECT_TRUE(RadioIsOn(0x02, Radio::BlueTooth));
    // 0x0D has the other three radio bits set and only 0x02 clear.
    EXPECT_FALSE(RadioIsOn(0x0D, Radio::BlueTooth));
}

}  // namespace
}  // namespace pelmot
