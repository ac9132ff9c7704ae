/*
 * Compares the diagnostic pages, captions and short field texts with their exact wording. Most
 * page tests load the known register image, let the fake build a block from it and format that
 * block, so they cover the register layout as well as the text. The expected pages therefore
 * change with the known image.
 */
#include "tools/diag/core/page_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/diag/fake_ec.h"

namespace pelmot {
namespace {

class PageTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::LoadKnownImage(ec);
        // The fake fails block reads while it is closed.
        ASSERT_TRUE(ec.Open());
    }
    testing::FakeEc ec;
};

// Within a battery, the registers hold the temperature (0x2726) before the current (0x2928), but
// the page prints the current first.
constexpr const char* kKnownPowerPage =
    "ZAV780Power Status 0x5 \nBat1Cap 0x50\nBat2Cap 0x3c \n"
    "Bat1FullCap 0x2120\nBat1RemainCap 0x2322\nBat1Voltage 0x2524\nBat1Current 0x2928\n"
    "Bat1Temp 0x2726\nBat1Charging 0x2b2a \n"
    "Bat2FullCap 0x4140\nBat2RemainCap 0x4342\nBat2Voltage 0x4544\nBat2Current 0x4948\n"
    "Bat2Temp 0x4746\nBat2Charging 0x4b4a \n"
    "Dimming Count 0x62\nDimming Rising 0x63\nFalling 0x64 \n"
    "WDG Flag 0x60\nWDG Count 0x61 \n";

// Here words print high byte first, so the tachometer bytes 0x0b and 0xb8 show as 0xbb8, without
// the leading zero.
constexpr const char* kKnownHwPage =
    "PECI Temp =0x31 \n"
    "CPU1 TEMP=0x2d \nCPU2 TEMP=0x2e \nCPU3 TEMP=0x2f \nCPU4 TEMP=0x30 \n"
    "System1 TEMP=0x31 \nSystem2 TEMP=0x32 \nSystem3 TEMP=0x33 \nSystem4 TEMP=0x34 \n"
    "ADC0=0x1011 \nADC1=0x1213 \nADC2=0x1415 \nADC3=0x1617 \n"
    "ADC4=0x1819 \nADC5=0x1a1b \nADC6=0x1c1d \nADC7=0x1e1f \n"
    "Fan1 Config=0x1 \nFan2 Config=0x2 \n"
    "Fan1 Tachometer=0xbb8 PWM Ctrl=0x40\nFan2 Tachometer=0xc1c PWM Ctrl=0x41\n"
    "Fan1 TempLimOff=0x70,TempLimStart=0x71\nFan1 StartPWM=0x72,Slope=0x73\n"
    "Fan2 TempLimOff=0x74,TempLimStart=0x75\nFan2 StartPWM=0x76,Slope=0x77\n"
    "Brigtness=0x64,Volume=0xa\nShunt Voltage=0xc0c1,Bus Voltage=0xc2c3\nPower=0xc4c5\n"
    "CPU1 PWR Limit=0xc6\nCPU2 PWR Limit=0xc7\n";

TEST_F(PageTextTest, PowerPagePrintsCurrentBeforeTemperature) {
    SysPowerInfo info{};
    ASSERT_TRUE(ec.GetSysPowerInfo(info));
    const auto boxes = SysPowerPage(info);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], kKnownPowerPage);
}

TEST_F(PageTextTest, EmptyFirmwareTextShowsNotAvailableFirst) {
    // Only the first byte is cleared; the AV780 behind it must not be shown.
    ec.regs[0x0000] = 0;
    SysPowerInfo info{};
    ASSERT_TRUE(ec.GetSysPowerInfo(info));
    const auto boxes = SysPowerPage(info);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "EC FW Version N/A");
    // Dropping the six characters of ZAV780 leaves the rest of the page, which has to be
    // unchanged.
    EXPECT_EQ(boxes[1], std::string(kKnownPowerPage).substr(6));
    EXPECT_EQ(boxes[1].rfind("Power Status 0x5 \n", 0), 0u);
    EXPECT_EQ(CaptionText(info), "Pelmot V11 Model:");
}

TEST_F(PageTextTest, FirmwareTextEndsAtZeroOrAfterEightBytes) {
    SysPowerInfo info{};
    // Fills the field completely, so only the length limit can end the text.
    std::memcpy(info.FwVersionText, "ABCDEFGH", 8);
    info.PowerStatus = 0x12;  // not part of the text although it follows without a zero
    EXPECT_EQ(FwVersionText(info), "ABCDEFGH");
    EXPECT_EQ(CaptionText(info), "Pelmot V11 Model:ABCDEFGH");
    info.FwVersionText[3] = 0;
    EXPECT_EQ(FwVersionText(info), "ABC");
}

TEST_F(PageTextTest, FunctionPageShowsSixteenStatusLinesThenSixteenControlLines) {
    FunDevInfo info{};
    ASSERT_TRUE(ec.GetFunDevInfo(info));
    const std::string page = FunDevPage(info);
    std::vector<std::string> lines;
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 32u);
    // Splitting into lines hides whether the last one was ended, so the page itself is checked.
    EXPECT_EQ(page.back(), '\n');
    EXPECT_EQ(lines[0], "FDSR[0]=80,FDSR[1]=81,");
    EXPECT_EQ(lines[7], "FDSR[e]=8e,FDSR[f]=8f,");
    EXPECT_EQ(lines[15], "FDSR[1e]=9e,FDSR[1f]=9f,");
    EXPECT_EQ(lines[16], "FDSC[0]=9,FDSC[1]=a1,");
    EXPECT_EQ(lines[31], "FDSC[1e]=be,FDSC[1f]=bf,");
    // The block also carries register 0x0140, which the page leaves out.
    EXPECT_EQ(page.find("140"), std::string::npos);
}

TEST_F(PageTextTest, HardwarePageCountsAdcFromZero) {
    HWMonitorInfo info{};
    ASSERT_TRUE(ec.GetHwMonitorInfo(info));
    EXPECT_EQ(HwMonitorPage(info), kKnownHwPage);
}

TEST(PageTexts, FieldTexts) {
    EXPECT_EQ(ReadResultText(0x2d), "2d");
    // A zero that was read prints as "0"; only a missing value prints as "Error".
    EXPECT_EQ(ReadResultText(0x00), "0");
    EXPECT_EQ(ReadResultText(std::nullopt), "Error");
    // Temperatures are decimal here, unlike the hex of the read result.
    EXPECT_EQ(TemperatureText(200), "200 oC");
    EXPECT_EQ(TemperatureText(std::nullopt), "Error");
    // The driver version is passed first but printed second.
    EXPECT_EQ(VersionText("V1.4", "V1.2"), "DLL VERSION V1.2 \nDRIVER VERSION V1.4");
}

}  // namespace
}  // namespace pelmot
