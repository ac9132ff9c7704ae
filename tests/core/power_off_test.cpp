/*
 * These tests run power-off commands as child processes and check what is reported about each one.
 * The command text comes from TESL_POWEROFF_COMMAND or a built-in default. It is split into a
 * chain of commands, and the chain is tried in order until one is accepted. CommandPowerOff does
 * this behind a callback, which RequestAndWait turns into a plain return value, while other tests
 * call RunPowerOffChain directly. The environment variable is shared by the whole process, so a
 * test that depends on it sets it first.
 */
#include "platform/power_off.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/core/support/address_space_limit.h"
#include "tests/core/support/temp_dir.h"

namespace {

using platform::CommandWords;

// Runs the real request and waits (bounded) for its result.
std::optional<platform::PowerOffResult> RequestAndWait(platform::PowerOff& powerOff) {
    // The callback may run on another thread, so the result is written and read under this mutex.
    // An empty return means either that the request did not start or that no answer came in time.
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<platform::PowerOffResult> result;
    const bool started = powerOff.RequestPowerOff([&](const platform::PowerOffResult& r) {
        std::lock_guard lock(mutex);
        result = r;
        answered.notify_all();
    });
    if (!started)
        return std::nullopt;
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping, so an answer that arrived before this line is not
    // missed and a spurious wake-up does not end the wait.
    answered.wait_for(lock, std::chrono::seconds(60), [&] { return result.has_value(); });
    return result;
}

TEST(PowerOffCommand, SplitIntoWordsWithoutAShell) {
    // Only blanks and tabs separate words. The semicolon stays inside "b;rm" and $HOME is not
    // expanded.
    EXPECT_EQ(platform::SplitCommandWords("  echo  a\tb;rm -rf $HOME "),
              (std::vector<std::string>{"echo", "a", "b;rm", "-rf", "$HOME"}));
    EXPECT_TRUE(platform::SplitCommandWords(" \t ").empty());
}

TEST(PowerOffCommand, AChainSplitsAtDoubleBarsOnly) {
    // A double bar separates commands only when it stands as a word of its own, so "b||c" stays
    // one word. The empty command between the two neighbouring separators is dropped, which leaves
    // three.
    EXPECT_EQ(platform::SplitCommandChain("a 1 || b||c || || d"),
              (std::vector<CommandWords>{{"a", "1"}, {"b||c"}, {"d"}}));
    EXPECT_TRUE(platform::SplitCommandChain(" || ").empty());
}

TEST(PowerOffCommand, TheDefaultFallsBackFromSystemctlToShutdown) {
    const char* saved = getenv("TESL_POWEROFF_COMMAND");
    // The value is copied because the pointer from getenv may no longer be valid after unsetenv.
    const std::string keep = saved != nullptr ? saved : "";
    unsetenv("TESL_POWEROFF_COMMAND");
    EXPECT_EQ(platform::PowerOffCommandChain(),
              (std::vector<CommandWords>{{"systemctl", "poweroff"}, {"shutdown", "-h", "now"}}));
    setenv("TESL_POWEROFF_COMMAND", keep.c_str(), 1);
}

TEST(PowerOffCommand, TheEnvironmentReplacesTheWholeChain) {
    setenv("TESL_POWEROFF_COMMAND", "/bin/echo powering off", 1);
    EXPECT_EQ(platform::PowerOffCommandChain(),
              (std::vector<CommandWords>{{"/bin/echo", "powering", "off"}}));
}

TEST(PowerOffCommand, RunsTheCommandWithItsArguments) {
    tesl::testing::TempDir dir;
    const std::string marker = dir / "marker";
    // touch with a ';' in its argument: a shell would run two commands, we create one file.
    const std::string command = "touch " + marker + ";echo";
    setenv("TESL_POWEROFF_COMMAND", command.c_str(), 1);
    platform::CommandPowerOff powerOff;
    const auto result = RequestAndWait(powerOff);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->accepted) << result->detail;
    // The detail is the command's words joined by blanks, then its outcome.
    EXPECT_EQ(result->detail, "touch " + marker + ";echo: accepted");
    EXPECT_TRUE(std::filesystem::exists(marker + ";echo"));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(PowerOffCommand, ARefusedFirstCommandIsFollowedByTheSecond) {
    tesl::testing::TempDir dir;
    const std::string first = dir / "first";
    const std::string second = dir / "second";
    // The first leaves its mark and then refuses, as a systemctl without the right would.
    const std::string chain =
        "/bin/sh -c touch${IFS}" + first + ";exit${IFS}1 || /usr/bin/touch " + second;
    // Words are cut at blanks, so the script for sh must contain none. The shell expands ${IFS} to
    // blanks itself, and "touch" and "exit" still get their arguments.
    setenv("TESL_POWEROFF_COMMAND", chain.c_str(), 1);
    platform::CommandPowerOff powerOff;
    const auto result = RequestAndWait(powerOff);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->accepted) << result->detail;
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
    EXPECT_NE(result->detail.find(": exit status 1; /usr/bin/touch " + second + ": accepted"),
              std::string::npos)
        << result->detail;
}

TEST(PowerOffCommand, AMissingFirstCommandIsFollowedByTheSecond) {
    tesl::testing::TempDir dir;
    const std::string second = dir / "second";
    setenv("TESL_POWEROFF_COMMAND", ("/nonexistent/systemctl poweroff || touch " + second).c_str(),
           1);
    const auto result = platform::RunPowerOffChain(platform::PowerOffCommandChain());
    EXPECT_TRUE(result.accepted) << result.detail;
    EXPECT_TRUE(std::filesystem::exists(second));
    // rfind with position 0 tests for a prefix. The system's reason after "cannot start: " is left
    // uncompared.
    EXPECT_EQ(result.detail.rfind("/nonexistent/systemctl poweroff: cannot start: ", 0), 0u)
        << result.detail;
}

TEST(PowerOffCommand, EveryCommandFailingIsAFailureThatSaysWhatEachDid) {
    // These commands are already word lists, so the script keeps its blanks. $$ is the shell's own
    // process id: it ends itself with signal 15.
    const auto result = platform::RunPowerOffChain(
        {{"/bin/false"}, {"/bin/sh", "-c", "kill -TERM $$"}, {"/nonexistent/shutdown"}});
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.detail.rfind("/bin/false: exit status 1; /bin/sh -c kill -TERM $$: ended by "
                                  "signal 15; /nonexistent/shutdown: cannot start: ",
                                  0),
              0u)
        << result.detail;
}

TEST(PowerOffCommand, ACommandThatGivesNoAnswerHandsOverToTheNext) {
    tesl::testing::TempDir dir;
    const std::string second = dir / "second";
    // The sleep outlasts the 200 ms limit by far, so only the time limit can bring the chain to
    // touch.
    const auto result = platform::RunPowerOffChain({{"/bin/sleep", "5"}, {"touch", second}},
                                                   std::chrono::milliseconds(200));
    EXPECT_TRUE(result.accepted) << result.detail;
    EXPECT_EQ(result.detail.rfind("/bin/sleep 5: no answer within 200 ms; touch ", 0), 0u)
        << result.detail;
    EXPECT_TRUE(std::filesystem::exists(second));
}

TEST(PowerOffCommand, AnEmptyCommandRunsNothingAndFails) {
    // A lone blank yields no words and so no command. The request still starts, and the failure
    // arrives through the callback.
    setenv("TESL_POWEROFF_COMMAND", " ", 1);
    platform::CommandPowerOff powerOff;
    const auto result = RequestAndWait(powerOff);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->accepted);
    EXPECT_EQ(result->detail, "no power-off command is set");
    setenv("TESL_POWEROFF_COMMAND", "/bin/true", 1);
}

// At power-off time a thread that cannot be had is a failed start, never the end of Tesl.
TEST(PowerOffCommand, ARequestWithoutAThreadFailsToStartAndTheProgramGoesOn) {
#ifdef TESL_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    if (tesl::testing::ThreadStacksFitTheMargin())
        GTEST_SKIP() << "thread stacks are small enough to fit in the margin";
    // In this style the child runs the test program afresh instead of going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platform::CommandPowerOff powerOff;
    // The address-space limit applies to the child alone. Exit code 0 stands for "did not start".
    // An exception escaping from RequestPowerOff would end the child by a signal and fail the
    // match.
    EXPECT_EXIT(
        {
            tesl::testing::LimitAddressSpace();
            const bool started = powerOff.RequestPowerOff([](const platform::PowerOffResult&) {});
            std::_Exit(started ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
