// Pelmot end to end: the program and the dialog over the real libquenta.so, talking to the real
// driver daemon on the simulated EC loaded with a known register image.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/testing/message_box_recorder.h"
#include "sim_daemon.h"
#include "tests/diag/run_program.h"
#include "tools/diag/core/quenta_ec_access.h"
#include "tools/diag/ui/dialog_units.h"
#include "tools/diag/ui/pelmot_dlg.h"

namespace pelmot {
namespace {

namespace fs = std::filesystem;
using orvane::testing::DriverBuild;
using orvane::testing::SimDaemon;
using orvane::testing::SimDaemonOptions;

// Script for the simulated EC, applied from top to bottom. A set line stores its bytes at rising
// addresses, so 0x0122 holds 0x7A, the third byte from 0x0120. The fill covers both end addresses,
// and the 0xEE for 0x011F must follow it or 0x11 would overwrite it. Tests rely on these values,
// so a change here needs the matching change in the expected pages below.
constexpr const char* kImage = R"(
set 0x0000 "ZAV780"
set 0x0010 0x07 0x62 0x00
set 0x0020 0x34 0x12 0x00 0x10 0x5C 0x41 0x2C 0x01 0xE8 0x03 0x01 0x00
set 0x0030 0x10 0x27 0x88 0x13 0x00 0x3C 0x2B 0x01 0x18 0xFC 0x00 0x00
set 0x0040 0x01 0x05 0x08 0x02 0x03
fill 0x0100 0x011F 0x11
set 0x011F 0xEE
set 0x0120 0x09 0x00 0x7A
set 0x0200 0x3A
set 0x0208 0x2D 0x2E 0x00 0x00 0x24 0x25 0x00 0x00
set 0x0210 0x01 0x23 0x04 0x56
set 0x021E 0xFF 0xFF
set 0x0220 0x81 0x82
set 0x0226 0x0B 0xB8
set 0x022E 0x7F
set 0x0230 0x28 0x32 0x40 0x04 0x2D 0x37 0x50 0x08
set 0x0240 0x64 0x0A
set 0x0250 0x12 0x34 0x04 0xD2 0x01 0xF4 0x2D 0x2E
)";

// Words on this page are stored low byte first: 0x34 0x12 at 0x0020 shows as 0x1234. The print
// order is not the register order: the bytes 0x2C 0x01 for the temperature come before 0xE8 0x03
// for the current, and the page shows the current first. Values print unsigned, as 0xfc18 for
// Bat2Current. No newline follows the firmware text.
constexpr const char* kPowerPage =
    "ZAV780Power Status 0x7 \nBat1Cap 0x62\nBat2Cap 0x0 \n"
    "Bat1FullCap 0x1234\nBat1RemainCap 0x1000\nBat1Voltage 0x415c\nBat1Current 0x3e8\n"
    "Bat1Temp 0x12c\nBat1Charging 0x1 \n"
    "Bat2FullCap 0x2710\nBat2RemainCap 0x1388\nBat2Voltage 0x3c00\nBat2Current 0xfc18\n"
    "Bat2Temp 0x12b\nBat2Charging 0x0 \n"
    "Dimming Count 0x8\nDimming Rising 0x2\nFalling 0x3 \n"
    "WDG Flag 0x1\nWDG Count 0x5 \n";

// Here words are stored high byte first, unlike the power page: 0x01 0x23 at 0x0210 shows as
// 0x123. The eight ADC words are adjacent, so ADC7 sits at 0x0210 + 14 = 0x021E and shows 0xffff.
constexpr const char* kHwPage =
    "PECI Temp =0x3a \nCPU1 TEMP=0x2d \nCPU2 TEMP=0x2e \nCPU3 TEMP=0x0 \nCPU4 TEMP=0x0 \n"
    "System1 TEMP=0x24 \nSystem2 TEMP=0x25 \nSystem3 TEMP=0x0 \nSystem4 TEMP=0x0 \n"
    "ADC0=0x123 \nADC1=0x456 \nADC2=0x0 \nADC3=0x0 \nADC4=0x0 \nADC5=0x0 \nADC6=0x0 \n"
    "ADC7=0xffff \n"
    "Fan1 Config=0x81 \nFan2 Config=0x82 \n"
    "Fan1 Tachometer=0xbb8 PWM Ctrl=0x7f\nFan2 Tachometer=0x0 PWM Ctrl=0x0\n"
    "Fan1 TempLimOff=0x28,TempLimStart=0x32\nFan1 StartPWM=0x40,Slope=0x4\n"
    "Fan2 TempLimOff=0x2d,TempLimStart=0x37\nFan2 StartPWM=0x50,Slope=0x8\n"
    "Brigtness=0x64,Volume=0xa\nShunt Voltage=0x1234,Bus Voltage=0x4d2\nPower=0x1f4\n"
    "CPU1 PWR Limit=0x2d\nCPU2 PWR Limit=0x2e\n";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline, and a final newline adds no empty entry, so the count equals the
    // printed lines.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One daemon per test on a known image; the program runs in a folder of its own with the
// service database and system folder inside it, so a missing device never reaches the host's.
class PelmotEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { StartDaemon(DriverBuild::X64, kImage); }

    // Also called from test bodies to switch the driver build. The new daemon starts before the
    // assignment destroys the old one, and it begins with a fresh image. The env map is rebuilt as
    // well, so a test's own changes to it must come after this call. A failed ASSERT here leaves
    // only this function; during SetUp it also keeps the test body from running.
    void StartDaemon(DriverBuild build, const std::string& scenario) {
        SimDaemonOptions options;
        options.build = build;
        options.scenarioText = scenario;
        daemon = std::make_unique<SimDaemon>(options);
        ASSERT_TRUE(daemon->Running()) << daemon->Error();
        ASSERT_TRUE(WaitForControlSocket()) << daemon->Log();
        work = fs::path(daemon->Folder()) / "pelmot-work";
        fs::create_directories(work);
        env = {{"ORVANE_DEVICE", daemon->DevicePath()},
               {"ORVANE_SERVICE_DB", (work / "services").string()},
               {"ORVANE_SYSTEM_DIR", (work / "System32").string()},
               {"ORVANE_TRACE", "stderr"},
               {"HOME", work.string()},
               {"XDG_RUNTIME_DIR", work.string()},
               {"QT_QPA_PLATFORM", "offscreen"}};
    }

    // The daemon answers on its device before its control socket is up; wait (bounded) for
    // the control socket as well, since the tests script the simulated EC through it.
    bool WaitForControlSocket() {
        // 500 attempts 10 ms apart, about five seconds plus the time the pings take.
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (daemon->Control("ping") == "ok pong")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    testing::ProgramResult Pelmot(const std::vector<std::string>& args) {
        // Takes env as it stands at the call, so a test can change a variable between two runs.
        // PELMOT_BINARY_DIR has to be a string literal, since it is joined to the name at compile
        // time.
        return testing::RunProgram(PELMOT_BINARY_DIR "/pelmot", args, env, work.string());
    }
    std::string Register(const char* address) {
        // Asks the simulator itself, not the program under test, so a write is confirmed
        // independently. Replies have the form "ok 0x5B", with upper-case digits.
        return daemon->Control(std::string("get ") + address);
    }

    std::unique_ptr<SimDaemon> daemon;
    fs::path work;
    std::map<std::string, std::string> env;
};

TEST_F(PelmotEndToEnd, CommandLineReadsAndWritesBytes) {
    auto r = Pelmot({"read", "0x0208"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2d\n");
    r = Pelmot({"write", "0x0122", "0x5b"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Register("0x0122"), "ok 0x5B");
    // An address without a prefix is still hexadecimal: 122 means 0x0122, the byte just written.
    r = Pelmot({"read", "122"});
    EXPECT_EQ(r.out, "5b\n");
}

// The x64 driver marks a write in bit 15 of the address, so a write to 0x8122 would land on
// 0x0122; the x86 driver sends the address unchanged.
TEST_F(PelmotEndToEnd, CommandLineWritesAboveTheMarkedRangeOnlyWhereTheyLand) {
    auto r = Pelmot({"write", "0x8122", "0x5b"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("0000-7fff"), std::string::npos) << r.err;
    // With bit 15 removed, 0x8122 is 0x0122; its byte is still the image's 0x7A, which shows that
    // the refused write did not reach it.
    EXPECT_EQ(Register("0x0122"), "ok 0x7A");
    StartDaemon(DriverBuild::X86, kImage);
    r = Pelmot({"write", "0x8122", "0x5b"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Register("0x8122"), "ok 0x5B");
    EXPECT_EQ(Register("0x0122"), "ok 0x7A");
}

TEST_F(PelmotEndToEnd, CommandLineDumpsMatchTheImage) {
    auto r = Pelmot({"dump", "sys"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kPowerPage);
    r = Pelmot({"dump", "hw"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kHwPage);
    r = Pelmot({"dump", "fun"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[0], "FDSR[0]=11,FDSR[1]=11,");
    EXPECT_EQ(lines[15], "FDSR[1e]=11,FDSR[1f]=ee,");
    EXPECT_EQ(lines[16], "FDSC[0]=9,FDSC[1]=0,");
    EXPECT_EQ(lines[17], "FDSC[2]=7a,FDSC[3]=0,");
    EXPECT_EQ(lines[31], "FDSC[1e]=0,FDSC[1f]=0,");
}

TEST_F(PelmotEndToEnd, EmptyFirmwareTextOnThePowerPage) {
    ASSERT_EQ(daemon->Control("fill 0x0000 0x0007 0x00"), "ok");
    const auto r = Pelmot({"dump", "sys"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Adding 6 skips the characters of ZAV780, leaving the rest of the page unchanged behind the
    // notice.
    EXPECT_EQ(r.out, std::string("EC FW Version N/A\n") + (kPowerPage + 6));
}

TEST_F(PelmotEndToEnd, CommandLineVersionsOfBothDriverBuilds) {
    auto r = Pelmot({"version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "DLL VERSION V1.2 \nDRIVER VERSION V1.4\n");
    StartDaemon(DriverBuild::X86, kImage);
    r = Pelmot({"version"});
    // Only the driver's version depends on the build; the library's line is the same for both.
    EXPECT_EQ(r.out, "DLL VERSION V1.2 \nDRIVER VERSION V1.2\n");
}

TEST_F(PelmotEndToEnd, CommandLineRadioSwitch) {
    auto r = Pelmot({"radio", "bluetooth", "on"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Bluetooth is bit 1, so 0x09 becomes 0x0B while wifi and rfid stay on.
    EXPECT_EQ(Register("0x0120"), "ok 0x0B");
    r = Pelmot({"radio"});
    EXPECT_EQ(r.out, "wifi on\nbluetooth on\n3.5g off\nrfid on\n");
    r = Pelmot({"radio", "bluetooth", "off"});
    EXPECT_EQ(Register("0x0120"), "ok 0x09");
    // An EC that does not deliver the register's byte: nothing is written.
    ASSERT_EQ(daemon->Control("fault data-lost 0x0120"), "ok");
    r = Pelmot({"radio", "rfid", "off"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    // Clearing bit 3 would have left 0x01, so 0x09 shows that the write was skipped.
    EXPECT_EQ(Register("0x0120"), "ok 0x09");
}

TEST_F(PelmotEndToEnd, CommandLineFailuresExitNonZero) {
    // Without an address the fault is not tied to one register, unlike the one set in the radio
    // test.
    ASSERT_EQ(daemon->Control("fault data-lost"), "ok");
    auto r = Pelmot({"read", "0x0208"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("read of EC 0x0208 failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    r = Pelmot({"dump", "hw"});
    EXPECT_EQ(r.exitCode, 1);
    // Exit code 2 marks arguments that cannot be understood, 1 a device that fails. The bad
    // address gives 2 although the fault is still active.
    r = Pelmot({"read", "0x2G"});
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(PelmotEndToEnd, NoDeviceEndsBothModesWithExitCodeOne) {
    env["ORVANE_DEVICE"] = (work / "no-such-device").string();
    auto r = Pelmot({"read", "0x0208"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Can't open EC dll"), std::string::npos) << r.err;
    // The dialog ends before it is shown, leaving the trace line.
    r = Pelmot({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Can't open EC dll"), std::string::npos) << r.err;
}

TEST_F(PelmotEndToEnd, HelpAndTheDialogWithoutADisplay) {
    auto r = Pelmot({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("radio NAME on|off"), std::string::npos) << r.out;
    // Empty values remove the variables from the child, so neither the offscreen platform from the
    // fixture nor a display of the host is left to use.
    env["QT_QPA_PLATFORM"] = "";
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    r = Pelmot({});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    r = testing::RunProgram(PELMOT_BINARY_DIR "/Pelmot", {"--bogus"}, env, work.string());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("unknown option '--bogus'"), std::string::npos) << r.err;
}

// A display that is named but cannot be opened (a stale DISPLAY, or one this user has no
// authority for) ends the dialog with the same advice as no display at all.
TEST_F(PelmotEndToEnd, ADisplayThatCannotBeOpenedEndsWithAClearMessage) {
    env["QT_QPA_PLATFORM"] = "";
    env["WAYLAND_DISPLAY"] = "";
    // Not empty, so the display counts as named and the failure comes only on opening it, with a
    // different message from the previous test.
    env["DISPLAY"] = (work / "no-x-server").string() + ":0";
    const auto r = Pelmot({});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("cannot open the display"), std::string::npos) << r.err;
}

TEST_F(PelmotEndToEnd, ScreenshotsOfTheDialogAndAPage) {
    const std::string dialogShot = (work / "dialog.png").string();
    const std::string pageShot = (work / "page.png").string();
    auto r = Pelmot({"--screenshot", dialogShot, "--screenshot-page", "hw", pageShot});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    QImage dialog(QString::fromStdString(dialogShot));
    ASSERT_FALSE(dialog.isNull());
    // 316*6/4 gives 474 pixels, and 226*13/8 = 367.25 gives 367.
    EXPECT_EQ(dialog.width(), ui::DuToPxX(316));
    EXPECT_EQ(dialog.height(), ui::DuToPxY(226));
    EXPECT_FALSE(QImage(QString::fromStdString(pageShot)).isNull());
}

// The dialog in this process over the real library: read 2/8, the pages and the switch.
TEST_F(PelmotEndToEnd, DialogOverTheRealLibrary) {
    // The library runs inside this process here, so the settings that otherwise go to the child
    // must be in its own environment before the device is opened.
    for (const auto& [name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
    platform::testing::MessageBoxRecorder boxes;
    QuentaEcAccess ec;
    {
        // The inner scope destroys the dialog while the EC object, the recorder and the daemon
        // still exist.
        ui::CPelmotDlg dialog(ec);
        ASSERT_EQ(dialog.Start(), StartResult::Ok);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "Pelmot V11 Model:ZAV780");
        EXPECT_EQ(dialog.findChild<QLabel*>("IDC_1022")->text(),
                  "DLL VERSION V1.2 \nDRIVER VERSION V1.4");
        QTest::keyClicks(dialog.findChild<QLineEdit*>("IDC_1003"), "2");
        QTest::keyClicks(dialog.findChild<QLineEdit*>("IDC_1004"), "8");
        QTest::mouseClick(dialog.findChild<QAbstractButton*>("IDC_1006"), Qt::LeftButton);
        EXPECT_EQ(dialog.findChild<QLabel*>("IDC_1009")->text(), "2d");

        auto* blueTooth = dialog.findChild<QCheckBox*>("IDC_1017");
        EXPECT_FALSE(blueTooth->isChecked());
        QTest::mouseClick(blueTooth, Qt::LeftButton);
        EXPECT_EQ(Register("0x0120"), "ok 0x0B");

        for (int id : {1012, 1013, 1014}) {
            QTest::mouseClick(dialog.findChild<QAbstractButton*>(QStringLiteral("IDC_%1").arg(id)),
                              Qt::LeftButton);
        }
        const auto texts = boxes.Texts();
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[0], kPowerPage);
        // The first FDSC register shows b, not the image's 9, because the page is read after the
        // switch was turned on.
        EXPECT_EQ(Lines(texts[1])[16], "FDSC[0]=b,FDSC[1]=0,");
        EXPECT_EQ(texts[2], kHwPage);
        dialog.close();
    }
    // Later tests share this process and must not inherit the path of a daemon that is gone.
    unsetenv("ORVANE_DEVICE");
}

// The driver stopped and started again under an open dialog: the library's handle carries on,
// and the dialog tells the loss and the return once each.
TEST_F(PelmotEndToEnd, DialogTellsALostDriverAndItsReturn) {
    for (const auto& [name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
    platform::testing::MessageBoxRecorder boxes;
    QuentaEcAccess ec;
    {
        ui::CPelmotDlg dialog(ec);
        ASSERT_EQ(dialog.Start(), StartResult::Ok);
        dialog.show();
        QTest::keyClicks(dialog.findChild<QLineEdit*>("IDC_1003"), "2");
        QTest::keyClicks(dialog.findChild<QLineEdit*>("IDC_1004"), "8");
        auto* read = dialog.findChild<QAbstractButton*>("IDC_1006");
        auto* result = dialog.findChild<QLabel*>("IDC_1009");

        ASSERT_TRUE(daemon->Stop());
        QTest::mouseClick(read, Qt::LeftButton);
        // A second failure in the same outage must not add a box; the count of two below depends
        // on it.
        QTest::mouseClick(read, Qt::LeftButton);
        EXPECT_EQ(result->text(), "Error");
        // Loads the image again, so 0x0208 holds 0x2D once more. The same EC object is used
        // throughout, with no new Start.
        ASSERT_TRUE(daemon->Restart(kImage)) << daemon->Error();
        QTest::mouseClick(read, Qt::LeftButton);
        EXPECT_EQ(result->text(), "2d");

        const auto texts = boxes.Texts();
        ASSERT_EQ(texts.size(), 2u);
        // Only the opening is compared, as the rest of the text gives the reason for the loss.
        EXPECT_TRUE(texts[0].starts_with("EC access lost, ")) << texts[0];
        EXPECT_EQ(texts[1], "EC access restored");
        dialog.close();
    }
    unsetenv("ORVANE_DEVICE");
}

}  // namespace
}  // namespace pelmot
