// Ravlin as a program: run as root it opens the device once (installing the driver first when
// needed) and ends; run as anyone else it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/message_box_recorder.h"
#include "quenta.h"
#include "run_program.h"
#include "service_texts.h"
#include "sim_daemon.h"
#include "starter.h"
#include "temp_root.h"

namespace {

using orvane::testing::DriverBuild;
using orvane::testing::SimDaemon;
using quenta::testing::TempRoot;
using ravlin::testing::RunProgram;

// Builds the line a message box leaves on standard error, so Box("Ravlin", "x") is "Ravlin: x" and
// a line break. Tests that compare the whole stream with such lines also check the number and
// order of the boxes.
std::string Box(const std::string& caption, const std::string& text) {
    return caption + ": " + text + "\n";
}

TEST(Ravlin, WithTheDriverRunningEndsWithoutAnyMessage) {
    if (geteuid() != 0)
        GTEST_SKIP() << "Ravlin refuses to run without root";
    TempRoot root;
    SimDaemon daemon(DriverBuild::X64);
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    // RunProgram forks and calls execl, which passes the environment on, so a value set in the
    // test process reaches Ravlin.
    setenv("ORVANE_DEVICE", daemon.DevicePath().c_str(), 1);
    const auto run = RunProgram(RAVLIN_BINARY, root.WorkDir(), false);
    EXPECT_EQ(run.exitStatus, ravlin::kDeviceOpened);
    EXPECT_EQ(run.standardError, "");
    // A service database would mean the installing path was taken although the device already
    // answered.
    EXPECT_FALSE(std::filesystem::exists(root.ServiceDb()));
}

// sudo keeps DISPLAY but root may lack the display's authority (a forwarded X session): the
// starter must still do its job, with its messages on standard error.
TEST(Ravlin, ADisplayThatCannotBeOpenedDoesNotStopTheStarter) {
    TempRoot root;
    SimDaemon daemon(DriverBuild::X64);
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    setenv("ORVANE_DEVICE", daemon.DevicePath().c_str(), 1);
    // The empty library path leaves LD_LIBRARY_PATH as it is. The display names a path under the
    // temporary root, where no X server listens.
    const auto run =
        RunProgram(RAVLIN_BINARY, root.WorkDir(), false, {}, root.Root() + "/no-x-server:0");
    // There is no skip here: without root the refusal status is expected, which also shows that
    // the program got past the display.
    EXPECT_EQ(run.exitStatus, geteuid() == 0 ? ravlin::kDeviceOpened : ravlin::kRefused)
        << run.standardError;
}

TEST(Ravlin, NeverInstalledDriverIsInstalledThenItEndsSilently) {
    if (geteuid() != 0)
        GTEST_SKIP() << "Ravlin refuses to run without root";
    TempRoot root;
    // No daemon is started by the test, so Ravlin can only reach a device by installing this
    // driver itself.
    root.PlaceDriverInWorkDir(SimDaemon::DaemonBinary(DriverBuild::X64));
    const auto run = RunProgram(RAVLIN_BINARY, root.WorkDir(), false);
    EXPECT_EQ(run.exitStatus, ravlin::kDeviceOpened);
    namespace t = quenta::texts;
    // Equality over the whole stream means four boxes in this order and none from Ravlin itself.
    EXPECT_EQ(run.standardError, Box("Quenta", t::kInstalling) + Box("Quenta", t::kCopying) +
                                     Box("Quenta", t::kInstalled) + Box("Quenta", t::kDone));
    // The driver outlives the starter: the device still answers after Ravlin has ended.
    const QuentaHandle handle = Quenta_Open();
    EXPECT_NE(handle, nullptr);
    if (handle != nullptr)
        Quenta_Close(handle);
}

TEST(Ravlin, ADriverThatCannotBeStartedEndsWithCantOpenEcDll) {
    if (geteuid() != 0)
        GTEST_SKIP() << "Ravlin refuses to run without root";
    TempRoot root;
    // The work directory holds no driver file, so there is nothing to install.
    const auto run = RunProgram(RAVLIN_BINARY, root.WorkDir(), false);
    EXPECT_EQ(run.exitStatus, ravlin::kDeviceNotOpened);
    // Only the last two boxes are compared: first the library's failure, then Ravlin's own
    // message.
    EXPECT_TRUE(run.standardError.ends_with(Box("Quenta", quenta::texts::kStartFailed) +
                                            Box("Ravlin", ravlin::kOpenFailed)))
        << run.standardError;
}

TEST(Ravlin, RunByAnotherUserRefusesBeforeTouchingTheDriver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to an unprivileged account";
    TempRoot root;
    // Account 65534 must be able to enter the root and write in the work directory, so that the
    // refusal cannot come from file permissions.
    chmod(root.Root().c_str(), 0755);
    chmod(root.WorkDir().c_str(), 0777);
    root.PlaceDriverInWorkDir(SimDaemon::DaemonBinary(DriverBuild::X64));
    const std::string bin = root.Root() + "/bin";
    std::filesystem::create_directories(bin);
    chmod(bin.c_str(), 0755);
    namespace fs = std::filesystem;
    // The program and both libraries are copied to a folder the account can read. The libraries
    // keep their SONAMEs because the loader searches LD_LIBRARY_PATH, set to this folder below, by
    // those names.
    fs::copy_file(RAVLIN_BINARY, bin + "/Ravlin");
    fs::copy_file(QUENTA_LIBRARY, bin + "/" + QUENTA_SONAME);
    fs::copy_file(PLATFORM_LIBRARY, bin + "/" + PLATFORM_SONAME);
    const auto run = RunProgram(bin + "/Ravlin", root.WorkDir(), true, bin);
    EXPECT_EQ(run.exitStatus, ravlin::kRefused);
    EXPECT_EQ(run.standardError, Box("Ravlin", ravlin::kNeedsRoot));
    EXPECT_FALSE(std::filesystem::exists(root.ServiceDb()));
    EXPECT_FALSE(std::filesystem::exists(root.DriverFile()));
}

TEST(RavlinStarter, ShowsOnlyCantOpenEcDllWhenTheLibraryGivesNoHandle) {
    TempRoot root;
    // Creating the whole path first leaves the parent folders in place, so that the file can be
    // created once the last folder is removed.
    std::filesystem::create_directories(root.ServiceDb());
    platform::testing::MessageBoxRecorder boxes;
    // A database that is a file makes the service manager unavailable: no box from the library.
    std::filesystem::remove_all(root.ServiceDb());
    std::ofstream(root.ServiceDb()) << "not a folder";
    EXPECT_EQ(ravlin::RunStarter(true), ravlin::kDeviceNotOpened);
    // An assertion that ends the test, because the lines below index the first box.
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Can't open EC dll");
    EXPECT_EQ(boxes.Shown()[0].caption, "Ravlin");
    EXPECT_EQ(boxes.Shown()[0].buttons, platform::MessageButtons::Ok);
}

TEST(RavlinStarter, WithoutRootRefusesWithoutOpeningTheLibrary) {
    TempRoot root;
    platform::testing::MessageBoxRecorder boxes;
    // The flag stands for being root, so this path runs in-process under whichever account runs
    // the tests.
    EXPECT_EQ(ravlin::RunStarter(false), ravlin::kRefused);
    ASSERT_EQ(boxes.Texts(), std::vector<std::string>{ravlin::kNeedsRoot});
    EXPECT_FALSE(std::filesystem::exists(root.ServiceDb()));
}

}  // namespace
