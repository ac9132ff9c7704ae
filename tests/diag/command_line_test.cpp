/*
 * Runs whole command lines against a fake register image and checks the exit status, the text on
 * both output streams and what reached the registers. Each test starts from the known image with
 * the device closed, sets any faults it needs, then calls Run, which leaves opening and closing to
 * the command line. Status 0 means success, 1 a failure at the device and 2 a mistake in the
 * arguments.
 */
#include "tools/diag/core/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/diag/fake_ec.h"

namespace pelmot {
namespace {

class CommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::LoadKnownImage(ec); }

    // Both streams are emptied first, so the checks see the text of the latest call only.
    // Registers, call logs and fault flags carry over from one Run to the next within a test.
    int Run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        return RunCommandLine(args, ec, out, err);
    }

    testing::FakeEc ec;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(CommandLineTest, ReadPrintsTheByteInHex) {
    EXPECT_EQ(Run({"read", "0x0208"}), 0);
    EXPECT_EQ(out.str(), "2d\n");
    EXPECT_EQ(ec.Reads().back(), 0x0208);
    // The command has to close the device it opened before it returns.
    EXPECT_FALSE(ec.IsOpen());
}

TEST_F(CommandLineTest, WriteStoresTheByte) {
    EXPECT_EQ(Run({"write", "0x0120", "0x0b"}), 0);
    EXPECT_EQ(ec.regs[0x0120], 0x0B);
    EXPECT_EQ(out.str(), "");
}

TEST_F(CommandLineTest, WritesAboveTheMarkedRangeAreRefusedByTheX64Driver) {
    // 0x8120 has the top address bit set, while 0x7fff below is the highest address without it.
    // The fake reports driver V1.4 unless told otherwise.
    EXPECT_EQ(Run({"write", "0x8120", "0"}), 1);
    EXPECT_NE(err.str().find("refused"), std::string::npos) << err.str();
    // The fake logs a write even when it fails it, so an empty log proves that the refusal came
    // before the device was asked.
    EXPECT_TRUE(ec.Writes().empty());
    EXPECT_EQ(Run({"write", "0x7fff", "5"}), 0);
    EXPECT_EQ(ec.regs[0x7FFF], 0x05);
    // Without a driver version the write's address cannot be known either.
    ec.failVersions = true;
    EXPECT_EQ(Run({"write", "0x8120", "5"}), 1);
    ec.failVersions = false;
    ec.driverVersion = "V1.2";
    EXPECT_EQ(Run({"write", "0x8120", "5"}), 0);
    EXPECT_EQ(ec.regs[0x8120], 0x05);
    // 0x0120 is 0x8120 without its top bit. Its old value 0x09 shows that the write was not folded
    // down onto the switch register.
    EXPECT_EQ(ec.regs[0x0120], 0x09);
}

TEST_F(CommandLineTest, DumpsPrintThePages) {
    EXPECT_EQ(Run({"dump", "sys"}), 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(out.str().rfind("ZAV780Power Status 0x5 \n", 0), 0u);
    EXPECT_EQ(out.str().substr(out.str().size() - 16), "WDG Count 0x61 \n");
    EXPECT_EQ(Run({"dump", "fun"}), 0);
    EXPECT_EQ(out.str().rfind("FDSR[0]=80,FDSR[1]=81,\n", 0), 0u);
    EXPECT_EQ(Run({"dump", "hw"}), 0);
    EXPECT_EQ(out.str().rfind("PECI Temp =0x31 \nCPU1 TEMP=0x2d \n", 0), 0u);
    // A zero in the first byte makes the firmware text empty, although the rest of the name is
    // still in the image.
    ec.regs[0] = 0;
    EXPECT_EQ(Run({"dump", "sys"}), 0);
    EXPECT_EQ(out.str().rfind("EC FW Version N/A\nPower Status 0x5 \n", 0), 0u);
}

TEST_F(CommandLineTest, VersionAndRadios) {
    EXPECT_EQ(Run({"version"}), 0);
    EXPECT_EQ(out.str(), "DLL VERSION V1.2 \nDRIVER VERSION V1.4\n");
    EXPECT_EQ(Run({"radio"}), 0);
    // Register 0x0120 holds 0x09, which is bits 0 and 3: wifi and rfid.
    EXPECT_EQ(out.str(), "wifi on\nbluetooth off\n3.5g off\nrfid on\n");
    EXPECT_EQ(Run({"radio", "bluetooth", "on"}), 0);
    EXPECT_EQ(ec.regs[0x0120], 0x0B);
    // This starts from the 0x0B left by the switch before it; clearing bit 0 gives 0x0A and keeps
    // bluetooth on.
    EXPECT_EQ(Run({"radio", "wifi", "off"}), 0);
    EXPECT_EQ(ec.regs[0x0120], 0x0A);
}

struct FailureCase {
    std::vector<std::string> args;
    int exitCode;
    const char* message;  // part of what goes to standard error
};

// GoogleTest finds this overload by argument lookup and names a failing row by its command line
// instead of dumping the object's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << "pelmot";
    for (const std::string& arg : c.args)
        *os << " " << arg;
}

class CommandLineFailureTest : public CommandLineTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CommandLineFailureTest, FailsWithAClearMessage) {
    // All the faults except the failing open are on for every row. A usage error must therefore be
    // found from the arguments alone, or its row would end with status 1 instead of 2.
    ec.failReads = true;
    ec.failWrites = true;
    ec.failBlocks = true;
    ec.failVersions = true;
    const FailureCase& c = GetParam();
    EXPECT_EQ(Run(c.args), c.exitCode);
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
    // The write row may leave one logged attempt, since the fake records a write before failing
    // it.
    EXPECT_TRUE(ec.Writes().size() <= 1u);
}

// Rows with status 1 have valid arguments and fail at the device; rows with status 2 fail on the
// arguments. Numbers are hex with or without the prefix, so 10000 is one past the 16-bit address
// range and 1ff is too large for a byte.
INSTANTIATE_TEST_SUITE_P(
    Failures, CommandLineFailureTest,
    ::testing::Values(
        FailureCase{{"read", "0x0208"}, 1, "read of EC 0x0208 failed: the EC did not answer"},
        FailureCase{{"write", "0x0120", "1"}, 1, "Write EC command fail!"},
        FailureCase{{"dump", "hw"}, 1, "hardware monitor block read failed"},
        FailureCase{{"version"}, 1, "Driver or DLL unload"},
        FailureCase{{"radio", "rfid", "on"}, 1, "unreadable, nothing written"},
        FailureCase{{"read"}, 2, "read takes one address"},
        FailureCase{{"read", "2G"}, 2, "'2G' is not an EC address"},
        FailureCase{{"read", "10000"}, 2, "is not an EC address"},
        FailureCase{{"write", "0x0120", "1ff"}, 2, "'1ff' is not a byte"},
        FailureCase{{"dump", "all"}, 2, "unknown block 'all'"},
        FailureCase{{"radio", "gps", "on"}, 2, "unknown radio 'gps'"},
        FailureCase{{"radio", "wifi", "maybe"}, 2, "'on' or 'off'"},
        FailureCase{{"frobnicate"}, 2, "unknown command 'frobnicate'"}));

TEST_F(CommandLineTest, SwitchReadFailureWritesNothing) {
    // Only reads fail here, so a write would have succeeded if one had been tried. Without the old
    // byte the other three radio bits would be unknown.
    ec.failReads = true;
    EXPECT_EQ(Run({"radio", "bluetooth", "on"}), 1);
    EXPECT_TRUE(ec.Writes().empty());
}

TEST_F(CommandLineTest, UsageErrorsDoNotOpenTheDevice) {
    EXPECT_EQ(Run({"read", "zz"}), 2);
    // Opens counts attempts, failed ones included, so zero means the device was not even tried.
    EXPECT_EQ(ec.Opens(), 0);
}

// A driver that cannot be reached is told apart from an EC that does not answer.
TEST_F(CommandLineTest, ALostDriverIsToldApartFromASilentEc) {
    ec.failReads = true;
    // This is the code LastError reports after a failed call. The fake's default of 31 gives the
    // "did not answer" message instead.
    ec.failureCode = 109;
    EXPECT_EQ(Run({"read", "0x0208"}), 1);
    EXPECT_NE(err.str().find("read of EC 0x0208 failed: EC access lost, the driver closed the "
                             "connection, error 109"),
              std::string::npos)
        << err.str();
}

TEST_F(CommandLineTest, NoDeviceExitsOne) {
    ec.failOpen = true;
    ec.failureCode = 2;
    EXPECT_EQ(Run({"read", "0x0208"}), 1);
    EXPECT_NE(err.str().find("Can't open EC dll"), std::string::npos);
    EXPECT_NE(err.str().find("the driver's device is missing, error 2"), std::string::npos);
}

TEST_F(CommandLineTest, HelpListsEveryCommand) {
    EXPECT_EQ(Run({"--help"}), 0);
    for (const char* word : {"read ADDR", "write ADDR DATA", "dump sys|fun|hw", "version",
                             "radio NAME on|off", "Exit status", "ORVANE_DEVICE"}) {
        EXPECT_NE(out.str().find(word), std::string::npos) << word;
    }
    // An empty list and an option such as --screenshot are not command line requests.
    EXPECT_TRUE(IsCommandLineRequest({"read", "1"}));
    EXPECT_TRUE(IsCommandLineRequest({"--help"}));
    EXPECT_FALSE(IsCommandLineRequest({}));
    EXPECT_FALSE(IsCommandLineRequest({"--screenshot", "x.png"}));
}

}  // namespace
}  // namespace pelmot
