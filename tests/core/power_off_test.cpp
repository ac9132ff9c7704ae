#include "platform/power_off.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/core/support/temp_dir.h"

namespace {

TEST(PowerOffCommand, SplitIntoWordsWithoutAShell) {
    EXPECT_EQ(platform::SplitCommandWords("  echo  a\tb;rm -rf $HOME "),
              (std::vector<std::string>{"echo", "a", "b;rm", "-rf", "$HOME"}));
    EXPECT_TRUE(platform::SplitCommandWords(" \t ").empty());
}

TEST(PowerOffCommand, TheEnvironmentReplacesTheDefault) {
    setenv("TESL_POWEROFF_COMMAND", "/bin/echo powering off", 1);
    EXPECT_EQ(platform::PowerOffCommandWords(),
              (std::vector<std::string>{"/bin/echo", "powering", "off"}));
}

TEST(PowerOffCommand, RunsTheCommandWithItsArguments) {
    tesl::testing::TempDir dir;
    const std::string marker = dir / "marker";
    // touch with a ';' in its argument: a shell would run two commands, we create one file.
    const std::string command = "touch " + marker + ";echo";
    setenv("TESL_POWEROFF_COMMAND", command.c_str(), 1);
    platform::CommandPowerOff powerOff;
    ASSERT_TRUE(powerOff.RequestPowerOff());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(marker + ";echo") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::exists(marker + ";echo"));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(PowerOffCommand, AMissingProgramFails) {
    setenv("TESL_POWEROFF_COMMAND", "/nonexistent/poweroff-tool now", 1);
    platform::CommandPowerOff powerOff;
    EXPECT_FALSE(powerOff.RequestPowerOff());
    setenv("TESL_POWEROFF_COMMAND", " ", 1);
    EXPECT_FALSE(powerOff.RequestPowerOff());
}

}  // namespace
