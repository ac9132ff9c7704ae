// The readers and the cycle against the real daemon on the simulated EC, through libquenta.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "manager/core/battery_readers.h"
#include "manager/core/monitor_cycle.h"
#include "manager/core/quenta_ec_access.h"
#include "tests/core/support/fake_clock.h"
#include "tests/core/support/recording_host.h"
#include "tests/core/support/sim_ec_env.h"

namespace tesl {
namespace {

// Members are built in the order they are declared: the simulated daemon first, then the
// connection, then the readers that fill the snapshot. They are torn down in reverse, so the
// daemon outlives its client.
class ReadersEndToEnd : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test reads through a
    // connection that did not open.
    void SetUp() override {
        ASSERT_TRUE(env.Running()) << env.Daemon().Error();
        ASSERT_TRUE(ec.Open());
    }
    // The reply must begin with "ok". A refused command counts as a failure of the test, but the
    // ASSERT returns only from this helper.
    void Control(const std::string& command) {
        const std::string reply = env.Control(command);
        ASSERT_EQ(reply.rfind("ok", 0), 0u) << command << " -> " << reply;
    }

    // Register images only: no battery model, so the bytes stay as set.
    testing::SimEcEnvironment env{"set 0x0010 0x0F\n"};
    QuentaEcAccess ec;
    BatterySnapshot snapshot;
    BatteryReaders readers{ec, snapshot};
};

TEST_F(ReadersEndToEnd, VersionsAndPowerStatus) {
    std::string driver, library;
    ASSERT_TRUE(ec.GetVersions(driver, library));
    EXPECT_EQ(driver, "V1.4");
    EXPECT_EQ(library, "V1.2");
    ASSERT_TRUE(readers.ReadPowerStatus());
    EXPECT_TRUE(snapshot.externalPower);
    for (PackId pack : kAllPacks)
        EXPECT_TRUE(snapshot.pack(pack).present);
}

// Descriptors the test process has open: a second connection to the driver would add one.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    // The iterator holds a descriptor on the folder while it counts. That adds the same one to
    // each count, so two counts can still be compared.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(ReadersEndToEnd, OpeningAgainKeepsTheOneConnection) {
    std::string driver, library;
    ASSERT_TRUE(ec.GetVersions(driver, library));
    // The version query before this count shows that the connection is already in use, so the
    // count includes it.
    const std::size_t before = OpenDescriptors();
    ASSERT_TRUE(ec.Open());
    ASSERT_TRUE(ec.Open());
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(ec.GetVersions(driver, library));
}

TEST_F(ReadersEndToEnd, WordsOfAllOnesGive65535) {
    // Four bytes fill both time words. Each must come out as 65535, not as -1 from a signed 16-bit
    // reading.
    Control("set 0x0724 0xFF 0xFF 0xFF 0xFF");
    ASSERT_TRUE(readers.ReadTimeToEmpty(PackId::A));
    ASSERT_TRUE(readers.ReadTimeToFull(PackId::A));
    EXPECT_EQ(snapshot.pack(PackId::A).timeToEmpty, 65535);
    EXPECT_EQ(snapshot.pack(PackId::A).timeToFull, 65535);
}

TEST_F(ReadersEndToEnd, AFailedHighByteKeepsTheOldValue) {
    Control("word 0x0794 1234");
    ASSERT_TRUE(readers.ReadCurrent(PackId::B));
    EXPECT_EQ(snapshot.pack(PackId::B).current, 1234);
    Control("word 0x0794 999");
    // The new word is in place but its second byte cannot be read. 1234 is 0x04D2 and 999 is
    // 0x03E7, so storing the new low byte alone would give 0x04E7, or 1255. The reader must leave
    // the snapshot untouched until both bytes have arrived.
    Control("fault data-lost 0x0795");
    EXPECT_FALSE(readers.ReadCurrent(PackId::B));
    EXPECT_EQ(snapshot.pack(PackId::B).current, 1234);
    Control("fault clear");
    ASSERT_TRUE(readers.ReadCurrent(PackId::B));
    EXPECT_EQ(snapshot.pack(PackId::B).current, 999);
}

TEST_F(ReadersEndToEnd, PackCLivesAt0x0740) {
    // Counted from 0x0740, the current is at offset 0x14, the full capacity at 0x20 and the
    // temperature at 0x3A. The temperature of 200 also shows that the byte is read as unsigned.
    Control("word 0x0754 321");
    Control("word 0x0760 7000");
    Control("set 0x077A 200");
    ASSERT_TRUE(readers.ReadCurrent(PackId::C));
    ASSERT_TRUE(readers.ReadFullChargeCapacity(PackId::C));
    ASSERT_TRUE(readers.ReadTemperature(PackId::C));
    EXPECT_EQ(snapshot.pack(PackId::C).current, 321);
    EXPECT_EQ(snapshot.pack(PackId::C).fullChargeCapacity, 7000);
    EXPECT_EQ(snapshot.pack(PackId::C).temperature, 200);
}

TEST_F(ReadersEndToEnd, ANameLengthAboveSixReadsSixCharacters) {
    Control("set 0x0400 \"ZAV780XYZ\"");
    // The stored length is 9 and nine characters are there, so only the reader's own cap can cut
    // the name to six.
    Control("set 0x077B 9");
    const std::uint64_t before = ec.ReadsIssued();
    EXPECT_EQ(readers.ReadPackName(PackId::C), "ZAV780");
    // One read for the length and six for the characters make 7.
    EXPECT_EQ(ec.ReadsIssued() - before, 7u);
}

// The whole cycle on the simulated packs, with both driver builds: the battery model's packs
// carry the product's name.
struct BuildCase {
    // It becomes the suffix of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    orvane::testing::DriverBuild build;
    const char* driverVersion;
};

// GoogleTest finds this function by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const BuildCase& c, std::ostream* os) {
    *os << c.name;
}

class CycleEndToEnd : public ::testing::TestWithParam<BuildCase> {};

TEST_P(CycleEndToEnd, ThreeFullPacksOnExternalPower) {
    // Pack C has 301 cycles, one above the default limit of 300, while A and B stay far below it.
    // So exactly one pack should raise the charge-times alert.
    testing::SimEcEnvironment env(
        "pack A cycles 10\npack B cycles 20\npack C cycles 301\nexternal on\nbattery on\n",
        GetParam().build);
    ASSERT_TRUE(env.Running()) << env.Daemon().Error();
    QuentaEcAccess ec;
    testing::FakeClock clock;
    testing::RecordingHost host;
    BatterySnapshot snapshot;
    AppSettings settings;
    MonitorCycle cycle(snapshot, settings, ec, clock, host);
    cycle.StartMonitor();
    ASSERT_EQ(snapshot.driverVersion, GetParam().driverVersion);
    EXPECT_EQ(snapshot.libraryVersion, "V1.2");
    // The first tick learns the tick's path in a few lists; every later one asks in one.
    std::uint64_t before = ec.ListReadsIssued();
    ASSERT_EQ(cycle.MonitorTick(kCycleTimerId), TickOutcome::Worked);
    EXPECT_LE(ec.ListReadsIssued() - before, 3u);
    // The counter has run since ec was made, so this covers StartMonitor as well: neither it nor
    // the tick falls back to single reads.
    EXPECT_EQ(ec.ReadsIssued(), 0u);
    // Working and idle ticks alternate here, so the idle one is used up before the next working
    // tick is measured.
    ASSERT_EQ(cycle.MonitorTick(kCycleTimerId), TickOutcome::Idle);
    before = ec.ListReadsIssued();
    ASSERT_EQ(cycle.MonitorTick(kCycleTimerId), TickOutcome::Worked);
    EXPECT_EQ(ec.ListReadsIssued() - before, 1u);
    EXPECT_TRUE(snapshot.externalPower);
    // Full 7800 packs on external power carry no current: standby, 25 degrees, both times
    // not available.
    EXPECT_EQ(snapshot.totalPercent, 300);
    const std::map<PackId, int> cycles{{PackId::A, 10}, {PackId::B, 20}, {PackId::C, 301}};
    for (PackId pack : kAllPacks) {
        const PackReading& reading = snapshot.pack(pack);
        SCOPED_TRACE(static_cast<int>(pack));
        EXPECT_TRUE(reading.present);
        EXPECT_EQ(reading.packName, "ZAV780");
        EXPECT_EQ(reading.nameMismatchCount, 0);
        EXPECT_EQ(reading.remainingCapacity, 7800);
        EXPECT_EQ(reading.fullChargeCapacity, 7800);
        EXPECT_EQ(reading.percent, 100);
        EXPECT_EQ(reading.current, 0);
        EXPECT_FALSE(reading.discharging);
        EXPECT_EQ(reading.state, PackState::Standby);
        EXPECT_EQ(reading.temperature, 25);
        EXPECT_EQ(reading.timeToFull, 65535);
        EXPECT_EQ(reading.timeToEmpty, 65535);
        EXPECT_EQ(reading.cycleCount, cycles.at(pack));
    }
    EXPECT_EQ(cycle.Latches().alertText, "Battery C Charge Times Over setting;");
    EXPECT_EQ(host.countdownOpens, 0);
    EXPECT_FALSE(snapshot.lowPower);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, CycleEndToEnd,
    ::testing::Values(BuildCase{"X64", orvane::testing::DriverBuild::X64, "V1.4"},
                      BuildCase{"X86", orvane::testing::DriverBuild::X86, "V1.2"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace tesl
