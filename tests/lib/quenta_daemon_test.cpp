// The exports end to end: libquenta.so over the real device socket of the real daemon on the
// simulated EC, in both driver configurations.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/testing/fake_service_manager.h"
#include "platform/testing/message_box_recorder.h"
#include "quenta.h"
#include "sim_daemon.h"

namespace {

using orvane::testing::DriverBuild;
using orvane::testing::SimDaemon;

// Each test runs once per driver build. The recorder and the fake service manager are declared
// before the daemon, so they are constructed first and destroyed last, and both exist when SetUp
// opens the library.
class QuentaOnDaemon : public ::testing::TestWithParam<DriverBuild> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.Running()) << daemon_.Error();
        // Must come before Quenta_Open, which is to find this daemon's device. The last argument
        // replaces the path left by an earlier test.
        setenv("ORVANE_DEVICE", daemon_.DevicePath().c_str(), 1);
        handle_ = Quenta_Open();
        ASSERT_NE(handle_, nullptr) << Quenta_GetLastError();
    }
    // Also runs when an assertion in SetUp failed, and the handle may then be null.
    void TearDown() override {
        if (handle_ != nullptr)
            Quenta_Close(handle_);
    }

    platform::testing::MessageBoxRecorder boxes_;
    platform::testing::FakeServiceManager services_;
    SimDaemon daemon_{GetParam(), SimDaemon::ScenarioPath("static-blocks.scn")};
    QuentaHandle handle_ = nullptr;
};

// The open under test is the one in SetUp; the body checks that it asked neither the service
// manager nor the user for anything.
TEST_P(QuentaOnDaemon, OpensAtTheFirstAttemptWithoutTheServiceManager) {
    EXPECT_TRUE(services_.Calls().empty());
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_P(QuentaOnDaemon, ReportsTheDriverAndLibraryVersions) {
    char driver[10] = {};
    // Five bytes hold "V1.2" and its terminating zero exactly.
    char library[5] = {};
    ASSERT_NE(GetECDriverDllVersion(handle_, driver, library), 0) << Quenta_GetLastError();
    EXPECT_STREQ(driver, GetParam() == DriverBuild::X64 ? "V1.4" : "V1.2");
    EXPECT_STREQ(library, "V1.2");
}

TEST_P(QuentaOnDaemon, ReadsAndWritesEcBytes) {
    EcByteRecord status{0x00, 0x10, 0x00};
    ASSERT_NE(ReadByte(handle_, &status), 0) << Quenta_GetLastError();
    EXPECT_EQ(status.AddrHigh, 0x00);
    EXPECT_EQ(status.AddrLow, 0x10);
    EXPECT_EQ(status.Data, 0x0F);

    // Writes 0x9C to address 0x0321, then checks it by two routes: the daemon's control channel,
    // which does not pass through the library, and a read into a record whose data starts at 0x00.
    EcByteRecord write{0x03, 0x21, 0x9C};
    ASSERT_NE(WriteByte(handle_, &write), 0) << Quenta_GetLastError();
    EXPECT_EQ(daemon_.Control("get 0x0321"), "ok 0x9C");
    EcByteRecord back{0x03, 0x21, 0x00};
    ASSERT_NE(ReadByte(handle_, &back), 0);
    EXPECT_EQ(back.Data, 0x9C);
}

TEST_P(QuentaOnDaemon, FetchesTheThreeBlocks) {
    SysPowerInfo power{};
    FunDevInfo functions{};
    HWMonitorInfo monitor{};
    ASSERT_NE(GetECSysPowerInfo(handle_, &power), 0) << Quenta_GetLastError();
    ASSERT_NE(GetECFunDevInfo(handle_, &functions), 0) << Quenta_GetLastError();
    ASSERT_NE(GetECHWMonitorInfo(handle_, &monitor), 0) << Quenta_GetLastError();
    // The length is given explicitly, so the comparison needs no terminating zero in the field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(power.FwVersionText), 8), "ZAVEC1.0");
    EXPECT_EQ(power.PowerStatus, 0x0F);
    // The two bytes differ, so a swapped byte order would show as 0x3412.
    EXPECT_EQ(power.Bat1FullCap, 0x1234);
    EXPECT_EQ(functions.FDSR[0], 0x5A);
    EXPECT_EQ(functions.FDSC[0], 0x0B);
    EXPECT_EQ(monitor.PeciTemp, 0x50);
    EXPECT_EQ(monitor.Brigtness, 0x64);
}

// A list read gives what single reads give, and stops at the first read the EC drops.
TEST_P(QuentaOnDaemon, AListReadGivesWhatSingleReadsGiveAndStopsAtAReadTheEcDrops) {
    // The list is unsorted and has 0x0010 at positions 0 and 5, so results must follow the
    // caller's order and a repeated address must fill both of its places.
    const std::uint16_t addresses[] = {0x0010, 0x0000, 0x0007, 0x0120, 0x0200, 0x0010, 0x0221};
    constexpr std::uint32_t n = sizeof addresses / sizeof addresses[0];
    std::uint8_t values[n] = {};
    std::uint8_t statuses[n] = {};
    ASSERT_NE(Quenta_ReadBytes(handle_, addresses, n, values, statuses), 0)
        << Quenta_GetLastError();
    for (std::uint32_t i = 0; i < n; ++i) {
        // Splits the address into its two bytes: 0x0221 becomes 0x02 and 0x21.
        EcByteRecord single{static_cast<std::uint8_t>(addresses[i] >> 8),
                            static_cast<std::uint8_t>(addresses[i] & 0xFF), 0};
        ASSERT_NE(ReadByte(handle_, &single), 0);
        EXPECT_EQ(statuses[i], QUENTA_READ_OK) << i;
        EXPECT_EQ(values[i], single.Data) << i;
    }

    // Address 0x0120 stands at index 3. The call still succeeds as a whole: entries 0 to 2 are
    // read, entry 3 is failed, and entries 4 to 6 are marked as not run.
    ASSERT_EQ(daemon_.Control("fault data-lost 0x0120"), "ok");
    ASSERT_NE(Quenta_ReadBytes(handle_, addresses, n, values, statuses), 0)
        << Quenta_GetLastError();
    const std::uint8_t expected[n] = {QUENTA_READ_OK,     QUENTA_READ_OK,      QUENTA_READ_OK,
                                      QUENTA_READ_FAILED, QUENTA_READ_NOT_RUN, QUENTA_READ_NOT_RUN,
                                      QUENTA_READ_NOT_RUN};
    for (std::uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(statuses[i], expected[i]) << i;
        // The arrays still hold the results of the first call, so these zeros must have been
        // written by the second one.
        if (i >= 3) {
            EXPECT_EQ(values[i], 0) << i;
        }
    }
}

TEST_P(QuentaOnDaemon, AnEcThatStopsAnsweringFailsTheCallAndKeepsTheCallersBytes) {
    ASSERT_EQ(daemon_.Control("fault command-ignored"), "ok");
    HWMonitorInfo monitor;
    // A fill pattern makes even a partly copied block visible: every byte must still be 0xC3 after
    // the failed call.
    std::memset(&monitor, 0xC3, sizeof monitor);
    EXPECT_EQ(GetECHWMonitorInfo(handle_, &monitor), 0);
    EXPECT_EQ(Quenta_GetLastError(), 31u);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&monitor);
    for (std::size_t i = 0; i < sizeof monitor; ++i)
        ASSERT_EQ(bytes[i], 0xC3) << i;

    EcByteRecord record{0x00, 0x10, 0x77};
    EXPECT_EQ(ReadByte(handle_, &record), 0);
    EXPECT_EQ(Quenta_GetLastError(), 31u);
    EXPECT_EQ(record.Data, 0x77);

    char driver[10] = "unchanged";
    char library[5] = {};
    // Once the fault is lifted the same handle works again, so the failed calls did not spoil it.
    ASSERT_EQ(daemon_.Control("fault clear"), "ok");
    EXPECT_NE(GetECDriverDllVersion(handle_, driver, library), 0);
}

TEST_P(QuentaOnDaemon, ADaemonThatWentAwayFailsCallsWithoutHanging) {
    ASSERT_TRUE(daemon_.Stop());
    EcByteRecord record{0x00, 0x10, 0x77};
    EXPECT_EQ(ReadByte(handle_, &record), 0);
    EXPECT_EQ(Quenta_GetLastError(), 109u);
    EXPECT_EQ(record.Data, 0x77);
    // With the daemon gone the device cannot be opened directly, so the fake service manager is
    // set to fail as well and the new open has to return null.
    services_.managerError = 5;
    EXPECT_EQ(Quenta_Open(), nullptr);
}

TEST_P(QuentaOnDaemon, AHandleOutlivesARestartOfTheDaemon) {
    // The new daemon starts with 0x05 at 0x0010, and the later one with 0x06. Each value tells
    // which daemon answered, so an old reply could not pass for a new one.
    ASSERT_TRUE(daemon_.Restart("set 0x0010 0x05\n")) << daemon_.Error();
    EcByteRecord status{0x00, 0x10, 0x00};
    ASSERT_NE(ReadByte(handle_, &status), 0) << Quenta_GetLastError();
    EXPECT_EQ(status.Data, 0x05);
    EcByteRecord write{0x03, 0x21, 0x9C};
    ASSERT_NE(WriteByte(handle_, &write), 0) << Quenta_GetLastError();
    EXPECT_EQ(daemon_.Control("get 0x0321"), "ok 0x9C");

    // Gone for a while: calls fail plainly; back again: the same handle works on.
    ASSERT_TRUE(daemon_.Stop());
    EXPECT_EQ(ReadByte(handle_, &status), 0);
    EXPECT_EQ(Quenta_GetLastError(), 109u);
    ASSERT_TRUE(daemon_.Restart("set 0x0010 0x06\n")) << daemon_.Error();
    ASSERT_NE(ReadByte(handle_, &status), 0) << Quenta_GetLastError();
    EXPECT_EQ(status.Data, 0x06);
    EXPECT_TRUE(boxes_.Shown().empty());
}

// True once the thread is blocked receiving: its request is out, its reply not yet in.
bool WaitingForAReply(pid_t thread) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        long number = -1;
        if (in >> number && number == SYS_recvmsg)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The daemon is replaced while it holds a request (it stalled, a new one took over, the
// stalled one was killed): a read is sent again to the new daemon, a write is reported failed
// and reaches nobody a second time.
TEST_P(QuentaOnDaemon, OnlyAReadIsSentAgainWhenTheDaemonEndsWithIt) {
    // Both rounds share one handle. The second stalls the daemon that took over in the first, so
    // the write also starts on a connection that was replaced once.
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        // A stopped process keeps its connections open but answers nothing, so the next request is
        // left waiting.
        ASSERT_EQ(kill(daemon_.Pid(), SIGSTOP), 0);
        const pid_t stalled = daemon_.StartBesideStalled("set 0x0321 0x11\n");
        ASSERT_TRUE(daemon_.Running()) << daemon_.Error();

        std::atomic<pid_t> caller{0};
        std::int32_t result = 0;
        std::uint32_t error = 0;
        // For the write, 0x9C is the value that must not arrive; for the read, it is the old
        // content that 0x11 has to replace.
        EcByteRecord record{0x03, 0x21, 0x9C};
        std::thread call([&] {
            // The kernel's thread number is needed for the path under /proc, and std::thread does
            // not offer it. It is stored before the call, since the call is about to block.
            caller = static_cast<pid_t>(syscall(SYS_gettid));
            result = write ? WriteByte(handle_, &record) : ReadByte(handle_, &record);
            error = Quenta_GetLastError();
        });
        while (caller == 0)
            std::this_thread::yield();
        // The kill must wait for this: ending the daemon earlier could break the connection before
        // the request was sent, which is a different case.
        const bool waiting = WaitingForAReply(caller);
        kill(stalled, SIGKILL);
        waitpid(stalled, nullptr, 0);
        call.join();
        // Checked after the join, because leaving the test with a joinable thread would terminate
        // the program.
        ASSERT_TRUE(waiting) << "the call was never seen waiting for a reply: result " << result
                             << ", error " << error;

        if (write) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(error, 109u);
            // The value set at the start is still there, and the new daemon's write count of 0
            // shows that no write reached it, not even one with the same value.
            EXPECT_EQ(daemon_.Control("get 0x0321"), "ok 0x11");
            EXPECT_NE(daemon_.Control("stats").find(" writes 0 "), std::string::npos);
        } else {
            EXPECT_NE(result, 0) << error;
            EXPECT_EQ(record.Data, 0x11);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, QuentaOnDaemon,
                         ::testing::Values(DriverBuild::X64, DriverBuild::X86),
                         [](const auto& param) {
                             // gtest appends this to each test name, so it must differ between
                             // builds and use letters, digits or underscores.
                             return param.param == DriverBuild::X64 ? "x64" : "x86";
                         });

}  // namespace
