// The built-in service manager in a temporary root, with a stand-in daemon as the driver.
#include "platform/service_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/last_error.h"
#include "platform/service_manager.h"
#include "temp_root.h"

namespace {

using quenta::testing::TempRoot;

std::string ReadAll(const std::string& path) {
    // A file that cannot be opened gives an empty string, so a missing entry shows up as a failed
    // search for its lines.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

platform::ServiceConfig DriverConfig(const std::string& name = "ORVANE") {
    platform::ServiceConfig config;
    config.name = name;
    config.displayName = name;
    // Relative and with backslashes, as a Windows service entry has it; the service database
    // resolves it from the parent of the system directory.
    config.binaryPath = "System32\\Drivers\\orvane.sys";
    return config;
}

class ServiceDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root_.SystemDir() + "/Drivers");
        std::filesystem::copy_file(FAKE_DRIVER_DAEMON, root_.DriverFile());
        unsetenv("FAKE_DRIVER_MODE");
        unsetenv("ORVANE_DRIVER_BACKEND");
        unsetenv("ORVANE_DRIVER_SCENARIO");
        manager_ = db_.OpenSCManager(platform::kScManagerAllAccess);
        ASSERT_NE(manager_, platform::kNoServiceHandle);
    }
    void TearDown() override {
        // The service is closed before the manager it was created through; members still empty
        // after a failed or skipped step are passed over.
        for (auto h : {service_, manager_}) {
            if (h != platform::kNoServiceHandle)
                db_.CloseServiceHandle(h);
        }
        unsetenv("FAKE_DRIVER_MODE");
    }
    void Create() {
        service_ = db_.CreateService(manager_, DriverConfig());
        // A fatal assertion in a helper leaves only the helper, so the test body goes on after a
        // failure here.
        ASSERT_NE(service_, platform::kNoServiceHandle) << platform::GetLastError();
    }
    void Stop() {
        // StopDriverService is given no database and works on the process-wide backend, so db_ is
        // put in for the call and the previous one restored after it.
        auto* previous = platform::SetServiceManagerBackend(&db_);
        TempRoot::StopDriverService();
        platform::SetServiceManagerBackend(previous);
    }

    TempRoot root_;
    platform::ServiceDatabase db_{std::chrono::milliseconds(5000)};
    platform::ServiceHandle manager_ = platform::kNoServiceHandle;
    platform::ServiceHandle service_ = platform::kNoServiceHandle;
};

TEST_F(ServiceDatabaseTest, CreateWritesTheEntryOnceAndOpenFindsIt) {
    Create();
    const std::string entry = ReadAll(root_.ServiceDb() + "/ORVANE.service");
    for (const char* line :
         {"Name=ORVANE\n", "DisplayName=ORVANE\n", "Type=1\n", "StartType=3\n", "ErrorControl=1\n",
          "BinaryPath=System32\\Drivers\\orvane.sys\n", "Backend=raw\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(db_.CreateService(manager_, DriverConfig()), platform::kNoServiceHandle);
    EXPECT_EQ(platform::GetLastError(), 1073u);
    // Lower case on purpose: the entry was made as ORVANE, and names are matched without regard to
    // case.
    const auto opened = db_.OpenService(manager_, "orvane", platform::kServiceAllAccess);
    EXPECT_NE(opened, platform::kNoServiceHandle);
    db_.CloseServiceHandle(opened);
    EXPECT_EQ(db_.OpenService(manager_, "OTHER", platform::kServiceAllAccess),
              platform::kNoServiceHandle);
    EXPECT_EQ(platform::GetLastError(), 1060u);
}

TEST_F(ServiceDatabaseTest, RejectsNamesThatAreNoServiceName) {
    // The name becomes the file name of an entry made of lines, so separators, "..", 300
    // characters and a line break must be turned down, by open as well as by create.
    for (const std::string& name :
         {std::string(), std::string("a/b"), std::string("a\\b"), std::string(".."),
          std::string(300, 'n'), std::string("bad\nname")}) {
        EXPECT_EQ(db_.OpenService(manager_, name, platform::kServiceAllAccess),
                  platform::kNoServiceHandle);
        EXPECT_EQ(platform::GetLastError(), 123u);
        EXPECT_EQ(db_.CreateService(manager_, DriverConfig(name)), platform::kNoServiceHandle);
        EXPECT_EQ(platform::GetLastError(), 123u);
    }
}

TEST_F(ServiceDatabaseTest, BackendAndScenarioComeFromTheInstallersEnvironment) {
    // Set before Create, since the values are written into the entry then; without them the entry
    // says Backend=raw.
    setenv("ORVANE_DRIVER_BACKEND", "sim", 1);
    setenv("ORVANE_DRIVER_SCENARIO", "/tmp/demo.scn", 1);
    Create();
    const std::string entry = ReadAll(root_.ServiceDb() + "/ORVANE.service");
    EXPECT_NE(entry.find("Backend=sim\n"), std::string::npos);
    EXPECT_NE(entry.find("Scenario=/tmp/demo.scn\n"), std::string::npos);
    unsetenv("ORVANE_DRIVER_BACKEND");
    unsetenv("ORVANE_DRIVER_SCENARIO");
}

TEST_F(ServiceDatabaseTest, StartRunsTheDriverDetachedUntilItsDeviceAnswers) {
    Create();
    ASSERT_TRUE(db_.StartService(service_)) << platform::GetLastError();
    EXPECT_TRUE(std::filesystem::exists(root_.DevicePath()));
    const std::string args = ReadAll(root_.DevicePath() + ".args");
    EXPECT_EQ(args, "--foreground\n--backend\nraw\n--device\n" + root_.DevicePath() + "\n");
    EXPECT_FALSE(db_.StartService(service_));
    EXPECT_EQ(platform::GetLastError(), 1056u);
    EXPECT_TRUE(db_.StopService(service_));
    EXPECT_FALSE(std::filesystem::exists(root_.DevicePath()));
    EXPECT_FALSE(db_.StopService(service_));
    EXPECT_EQ(platform::GetLastError(), 1062u);
    // Stopped, it starts again.
    EXPECT_TRUE(db_.StartService(service_)) << platform::GetLastError();
    Stop();
}

// The binary path starts at the parent of the system directory however that is spelled.
TEST_F(ServiceDatabaseTest, ASystemDirectoryWithATrailingSeparatorFindsTheDriver) {
    Create();
    // The parent of a path such as "dir/" is "dir" itself in std::filesystem, so taking the parent
    // of the raw setting would stay inside the system directory. The service is stopped each round
    // because starting a running one fails with 1056.
    for (const char* spelling : {"/", "//", "/."}) {
        setenv("ORVANE_SYSTEM_DIR", (root_.SystemDir() + spelling).c_str(), 1);
        ASSERT_TRUE(db_.StartService(service_)) << spelling << ": " << platform::GetLastError();
        Stop();
    }
}

TEST_F(ServiceDatabaseTest, AnEntrysDeviceWinsOverTheEnvironmentAndItsFolderIsMade) {
    Create();
    const std::string device = root_.Root() + "/run/orvane/ORVANE";
    // Appended after Create, so the start has to read the entry afresh. The temporary stream
    // closes at the end of the statement, which writes the line out before the start.
    std::ofstream(root_.ServiceDb() + "/ORVANE.service", std::ios::app)
        << "Device=" << device << "\n";
    ASSERT_TRUE(db_.StartService(service_)) << platform::GetLastError();
    EXPECT_TRUE(std::filesystem::exists(device));
    EXPECT_FALSE(std::filesystem::exists(root_.DevicePath()));
    Stop();
}

TEST_F(ServiceDatabaseTest, StartFailuresSayWhy) {
    Create();
    setenv("FAKE_DRIVER_MODE", "exit", 1);
    EXPECT_FALSE(db_.StartService(service_));
    EXPECT_EQ(platform::GetLastError(), 1067u);

    setenv("FAKE_DRIVER_MODE", "silent", 1);
    // In this mode the start runs into its timeout instead of seeing the daemon exit; 300 ms
    // replaces the fixture's 5000 to keep the wait short.
    db_.SetStartTimeout(std::chrono::milliseconds(300));
    EXPECT_FALSE(db_.StartService(service_));
    EXPECT_EQ(platform::GetLastError(), 1053u);
    unsetenv("FAKE_DRIVER_MODE");

    // A new file in place of the old one, as the installation's copy does: the stopped
    // daemon's image may still be mapped for a moment (a sanitizer's exit-time helper shares
    // it), so it is not rewritten in place.
    const std::string replacement = root_.DriverFile() + ".new";
    std::ofstream(replacement) << "not a program\n";
    // Execute permission is needed to get as far as the file's contents: the start must fail with
    // 193 for a bad program, not for missing rights.
    std::filesystem::permissions(replacement, std::filesystem::perms::owner_all);
    std::filesystem::rename(replacement, root_.DriverFile());
    EXPECT_FALSE(db_.StartService(service_));
    EXPECT_EQ(platform::GetLastError(), 193u);

    std::filesystem::remove(root_.DriverFile());
    EXPECT_FALSE(db_.StartService(service_));
    EXPECT_EQ(platform::GetLastError(), 2u);
}

TEST_F(ServiceDatabaseTest, HandlesAreCheckedForKind) {
    Create();
    // The manager here and the service below are open handles of the wrong kind, so knowing the
    // handle is not enough; 12345 was never given out at all.
    EXPECT_FALSE(db_.StartService(manager_));
    EXPECT_EQ(platform::GetLastError(), 6u);
    EXPECT_EQ(db_.OpenService(service_, "ORVANE", platform::kServiceAllAccess),
              platform::kNoServiceHandle);
    EXPECT_EQ(platform::GetLastError(), 6u);
    EXPECT_FALSE(db_.CloseServiceHandle(12345));
    EXPECT_EQ(platform::GetLastError(), 6u);
}

TEST(ServiceDatabaseFolder, IsMadeOnFirstAllAccessOpen) {
    TempRoot root;
    platform::ServiceDatabase db;
    const auto manager = db.OpenSCManager(platform::kScManagerAllAccess);
    EXPECT_NE(manager, platform::kNoServiceHandle);
    EXPECT_TRUE(std::filesystem::is_directory(root.ServiceDb()));
    db.CloseServiceHandle(manager);
    std::filesystem::remove_all(root.ServiceDb());
    // A plain file under the folder's name keeps the folder from being created, which makes the
    // next open fail with 1065.
    std::ofstream(root.ServiceDb()) << "a file, not a folder";
    EXPECT_EQ(db.OpenSCManager(platform::kScManagerAllAccess), platform::kNoServiceHandle);
    EXPECT_EQ(platform::GetLastError(), 1065u);
}

}  // namespace
