// The packaged installer writes a service entry the built-in service manager starts as is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/message_box_recorder.h"
#include "quenta.h"
#include "temp_root.h"

namespace {

// No driver is placed in the working directory, so the file found later was put there by the
// script. The empty box list then shows that the open used the script's entry and installed
// nothing itself.
TEST(InstallScript, InstallsADriverTheLibraryStartsWithoutAnyMessage) {
    quenta::testing::TempRoot root;
    // The time limit makes a hanging script end with a nonzero status instead of blocking the test
    // run.
    const std::string command = std::string("timeout 30 bash ") + INSTALL_DRIVER_SCRIPT +
                                " --no-group --backend sim --driver " + FAKE_DRIVER_DAEMON +
                                " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(root.DriverFile()));
    std::ifstream entry(root.ServiceDb() + "/ORVANE.service");
    std::stringstream text;
    text << entry.rdbuf();
    // The line break in the searched text fixes the end of the value, so a longer path would not
    // match.
    EXPECT_NE(text.str().find("BinaryPath=System32\\Drivers\\orvane.sys\n"), std::string::npos);
    EXPECT_NE(text.str().find("Backend=sim\n"), std::string::npos);

    platform::testing::MessageBoxRecorder boxes;
    const QuentaHandle handle = Quenta_Open();
    EXPECT_NE(handle, nullptr);
    EXPECT_TRUE(boxes.Shown().empty());
    // The expectation above does not end the test, so a null handle can reach this point.
    if (handle != nullptr)
        Quenta_Close(handle);
}

TEST(InstallScript, RefusesAnUnknownBackendAndAMissingDriver) {
    quenta::testing::TempRoot root;
    const std::string script = std::string("timeout 30 bash ") + INSTALL_DRIVER_SCRIPT;
    EXPECT_NE(std::system((script + " --no-group --backend fast --driver " + FAKE_DRIVER_DAEMON +
                           " 2>/dev/null")
                              .c_str()),
              0);
    EXPECT_NE(std::system((script + " --no-group --driver /nonexistent 2>/dev/null").c_str()), 0);
    // An empty driver file would install nothing and still say installed.
    const std::string empty = root.WorkDir() + "/empty.sys";
    // Opening the stream is what creates the file; nothing is written to it.
    std::ofstream(empty).flush();
    EXPECT_NE(std::system((script + " --no-group --driver " + empty + " 2>/dev/null").c_str()), 0);
    // Checked after all three refusals, so a trace left by any of them fails the test.
    EXPECT_FALSE(std::filesystem::exists(root.ServiceDb() + "/ORVANE.service"));
    EXPECT_FALSE(std::filesystem::exists(root.DriverFile()));
}

}  // namespace
