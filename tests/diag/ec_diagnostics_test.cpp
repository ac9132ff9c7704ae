/*
 * Drives the diagnostics object through its life: start, byte reads and writes, page texts, radio
 * switches, the temperature monitor and close. It works on a fake register image, while a stepped
 * pacer replaces real waiting and a log collects the monitor's reports. Start has to succeed
 * before the other calls, and the monitor's worker has to end before the device is closed. Faults
 * are switched on between calls to show which failures end the start and which only change a text.
 */
#include "tools/diag/core/ec_diagnostics.h"

#include <gtest/gtest.h>

#include "platform/testing/trace_capture.h"
#include "tests/diag/fake_ec.h"
#include "tests/diag/stepped_pacer.h"

namespace pelmot {
namespace {

class DiagnosticsTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::LoadKnownImage(ec); }

    testing::FakeEc ec;
    testing::SteppedPacer pacer;
    testing::ReportLog log;
    // Declared last, so it is destroyed before the fake, the pacer and the log that it refers to.
    EcDiagnostics diagnostics{ec, [this](const TemperatureTexts& t) { log.Add(t); }, &pacer};
};

TEST_F(DiagnosticsTest, StartPreparesCaptionVersionsAndSwitches) {
    ASSERT_EQ(diagnostics.Start(), StartResult::Ok);
    EXPECT_EQ(diagnostics.Caption(), "Pelmot V11 Model:ZAV780");
    EXPECT_EQ(diagnostics.Version(), "DLL VERSION V1.2 \nDRIVER VERSION V1.4");
    // EC 0x0120 = 0x09: WIFI and RFID on.
    EXPECT_TRUE(diagnostics.RadioAtStart(Radio::Wifi));
    EXPECT_FALSE(diagnostics.RadioAtStart(Radio::BlueTooth));
    EXPECT_FALSE(diagnostics.RadioAtStart(Radio::Mobile35G));
    EXPECT_TRUE(diagnostics.RadioAtStart(Radio::Rfid));
    EXPECT_FALSE(diagnostics.MonitorRunning());
}

TEST_F(DiagnosticsTest, UnreadableVersionsAndBlocksStillStart) {
    ec.failVersions = true;
    ec.failBlocks = true;
    ASSERT_EQ(diagnostics.Start(), StartResult::Ok);
    EXPECT_EQ(diagnostics.Version(), "Driver or DLL unload ");
    // Never read: the zeroed block gives an empty model and all radios off.
    EXPECT_EQ(diagnostics.Caption(), "Pelmot V11 Model:");
    EXPECT_FALSE(diagnostics.RadioAtStart(Radio::Wifi));
    // Block reads are still failing, so the page is built from the zeroed block; its empty
    // firmware text adds the N/A box in front.
    const auto boxes = diagnostics.PowerPage();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "EC FW Version N/A");
}

TEST_F(DiagnosticsTest, NoDeviceEndsTheStartWithTheTrace) {
    platform::testing::TraceCapture trace;
    ec.failOpen = true;
    EXPECT_EQ(diagnostics.Start(), StartResult::NoDevice);
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"Can't open EC dll"});
}

TEST_F(DiagnosticsTest, NoMemoryEndsTheStartAndClosesTheDevice) {
    platform::testing::TraceCapture trace;
    // The allocator first fills all blocks, then drops one and reports failure, which imitates
    // memory running out part of the way.
    EcDiagnostics starved(ec, nullptr, &pacer, [](InfoBlocks& blocks) {
        AllocateInfoBlocks(blocks);
        blocks.hwMonitor.reset();
        return false;
    });
    EXPECT_EQ(starved.Start(), StartResult::NoMemory);
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"Malloc Memory fail"});
    // A failed start must not leave the device open.
    EXPECT_FALSE(ec.IsOpen());
}

TEST_F(DiagnosticsTest, ReadUsesTheLowBytesOfBothBoxes) {
    ASSERT_EQ(diagnostics.Start(), StartResult::Ok);
    // The first box is the high address byte and the second the low one, so "2" and "8" read
    // 0x0208.
    EXPECT_EQ(diagnostics.Read("2", "8"), "2d");
    EXPECT_EQ(ec.Reads().back(), 0x0208);
    // Parsing stops at the G, so the low byte is 2. Register 0x1F02 is not set by the known image
    // and reads as zero.
    EXPECT_EQ(diagnostics.Read("0x1f", "2G"), "0");
    EXPECT_EQ(ec.Reads().back(), 0x1F02);
    EXPECT_EQ(diagnostics.Read("", ""), "5a");  // EC 0x0000 = 'Z'
    ec.failReads = true;
    EXPECT_EQ(diagnostics.Read("2", "8"), "Error");
}

TEST_F(DiagnosticsTest, WriteReportsOnlyFailure) {
    ASSERT_EQ(diagnostics.Start(), StartResult::Ok);
    // The data comes first, then the high and the low address byte.
    EXPECT_EQ(diagnostics.Write("0b", "1", "20"), "");
    EXPECT_EQ(ec.regs[0x0120], 0x0B);
    ec.failWrites = true;
    EXPECT_EQ(diagnostics.Write("0c", "1", "20"), "Write EC command fail!\n");
    EXPECT_EQ(ec.regs[0x0120], 0x0B);
}

// A driver that cannot be reached is told apart from an EC that does not answer, once when
// the access is lost and once when it is back, whichever call notices.
TEST_F(DiagnosticsTest, ALostAndARestoredEcAccessAreToldOnceEach) {
    ASSERT_EQ(diagnostics.Start(), StartResult::Ok);
    ec.failReads = true;
    EXPECT_EQ(diagnostics.Read("2", "8"), "Error");
    EXPECT_EQ(diagnostics.TakeAccessNotice(), "") << "the EC did not answer: access is fine";

    ec.failureCode = 109;
    EXPECT_EQ(diagnostics.Read("2", "8"), "Error");
    EXPECT_EQ(diagnostics.TakeAccessNotice(),
              "EC access lost, the driver closed the connection, error 109");
    // Block reads now fail with the same code, so two kinds of call meet the loss again and
    // neither may announce it a second time.
    ec.failBlocks = true;
    diagnostics.HwMonitorPageText();
    EXPECT_EQ(diagnostics.Read("2", "8"), "Error");
    EXPECT_EQ(diagnostics.TakeAccessNotice(), "") << "told once per loss";

    // One successful block read is enough to count as restored, even though byte reads are still
    // set to fail. They are repaired before the next Read, which would otherwise report a new
    // loss.
    ec.failBlocks = false;
    diagnostics.FunDevPageText();
    EXPECT_EQ(diagnostics.TakeAccessNotice(), "EC access restored");
    ec.failReads = false;
    EXPECT_EQ(diagnostics.Read("2", "8"), "2d");
    // Taking a notice also clears it, and a further success has nothing new to tell.
    EXPECT_EQ(diagnostics.TakeAccessNotice(), "");
}

TEST(AccessWatch, EveryLastErrorIsLostOrReached) {
    struct Case {
        std::uint32_t lastError;
        bool lost;
    };
    for (const Case& c : {Case{2, true}, Case{5, true}, Case{6, true}, Case{121, true},
                          Case{109, true}, Case{13, true}, Case{206, true}, Case{31, false},
                          Case{87, false}, Case{1, false}, Case{122, false}}) {
        EXPECT_EQ(AccessLost(c.lastError), c.lost) << c.lastError;
        // A new watch for each row starts without a loss, so no row depends on the one before.
        AccessWatch watch;
        EXPECT_EQ(watch.Note(false, c.lastError).starts_with("EC access lost, "), c.lost)
            << c.lastError;
        // A success is announced only after a loss: code 109 gives the restored text, code 31 an
        // empty one.
        EXPECT_EQ(watch.Note(true, 0), c.lost ? kAccessRestored : "") << c.lastError;
    }
}

TEST_F(DiagnosticsTest, FailedBlockReadShowsThePreviousContent) {
    ASSERT_EQ(diagnostics.Start(), StartResult::Ok);
    const std::string before = diagnostics.HwMonitorPageText();
    // The register changes while blocks cannot be read, so an unchanged page proves that the old
    // block was kept. The new value shows up once reading works again.
    ec.Set(0x0200, 0x99);
    ec.failBlocks = true;
    EXPECT_EQ(diagnostics.HwMonitorPageText(), before);
    ec.failBlocks = false;
    EXPECT_NE(diagnostics.HwMonitorPageText(), before);
}

TEST_F(DiagnosticsTest, DeviceSwitchWritesTheChangedBit) {
    ASSERT_EQ(diagnostics.Start(), StartResult::Ok);
    EXPECT_EQ(diagnostics.SwitchDevice(Radio::BlueTooth, true), SwitchOutcome::Written);
    EXPECT_EQ(ec.regs[0x0120], 0x0B);
    // The function page shows the new state in FDSC entry 0.
    EXPECT_NE(diagnostics.FunDevPageText().find("FDSC[0]=b,"), std::string::npos);
}

TEST_F(DiagnosticsTest, CloseStopsTheMonitorBeforeTheHandleGoes) {
    ASSERT_EQ(diagnostics.Start(), StartResult::Ok);
    diagnostics.RestartMonitor(0);
    // The first report arrives before any step has been granted.
    ASSERT_TRUE(log.WaitFor(1));
    pacer.Grant(1000);  // keep the worker polling while the dialog closes
    diagnostics.Close();
    EXPECT_FALSE(diagnostics.MonitorRunning());
    EXPECT_FALSE(ec.IsOpen());
    // The fake counts byte reads made on a closed device, so zero shows that the worker had
    // stopped polling by then.
    EXPECT_EQ(ec.CallsWhileClosed(), 0);
    EXPECT_EQ(ec.Closes(), 1);
    // Closing twice is allowed. The fake counts only the change from open to closed.
    diagnostics.Close();
    EXPECT_EQ(ec.Closes(), 1);
}

TEST_F(DiagnosticsTest, IntervalEntriesSelectTheirSeconds) {
    ASSERT_EQ(diagnostics.Start(), StartResult::Ok);
    diagnostics.RestartMonitor(2);  // "10"
    ASSERT_TRUE(log.WaitFor(1));
    pacer.Grant(99);
    // Waiting until the worker has used up all 99 steps matters: without it, a single report could
    // just mean that the worker had not run yet. Ten seconds are 100 steps, so the next one brings
    // the second report.
    ASSERT_TRUE(pacer.WaitConsumed(99));
    EXPECT_EQ(log.Reports().size(), 1u);
    pacer.Grant(1);
    ASSERT_TRUE(log.WaitFor(2));
    diagnostics.RestartMonitor(7);  // no such entry: the running worker is left alone
    EXPECT_TRUE(diagnostics.MonitorRunning());
}

}  // namespace
}  // namespace pelmot
