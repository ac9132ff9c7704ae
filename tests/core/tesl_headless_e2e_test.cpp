// The real `tesl --headless` program against the real daemon on the simulated EC.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/core/support/child_process.h"
#include "tests/core/support/sim_ec_env.h"
#include "tests/core/support/temp_dir.h"

namespace tesl {
namespace {

using testing::Joined;

class HeadlessProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(env.Running()) << env.Daemon().Error();
        setenv("TESL_POWEROFF_COMMAND", ("touch " + (folders.Dir() / "powered-off")).c_str(), 1);
        setenv("TESL_ALSA_DEVICE", "null", 1);
        setenv("TESL_LAN", "off", 1);
    }

    testing::SimEcEnvironment env{
        "pack A percent 3\npack B percent 2\npack C remove\nexternal off\nbattery on\n"};
    testing::UserFolders folders;
};

TEST_F(HeadlessProgram, WarnsCountsDownAndStopsCleanlyOnSigterm) {
    testing::ChildProcess tesl({TESL_BINARY, "--headless"});
    ASSERT_TRUE(tesl.Started());
    ASSERT_TRUE(tesl.WaitForLine("driver V1.4, library V1.2")) << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("Low Power ShutDown (< 7 %)")) << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("Shutdown Countdown   30")) << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("| C -- | total 5% | external power no | buzzer on | countdown"))
        << Joined(tesl.Lines());

    tesl.Signal(SIGUSR1);
    ASSERT_TRUE(tesl.WaitForLine("Shutdown countdown cancelled")) << Joined(tesl.Lines());

    ASSERT_EQ(env.Control("external on").rfind("ok", 0), 0u);
    ASSERT_TRUE(tesl.WaitForLine("external power yes | buzzer off | countdown -"))
        << Joined(tesl.Lines());

    tesl.Signal(SIGTERM);
    const auto status = tesl.WaitForExit();
    ASSERT_TRUE(status.has_value()) << Joined(tesl.Lines());
    EXPECT_EQ(*status, 0);
    EXPECT_NE(tesl.Lines().back().find("stopping"), std::string::npos) << Joined(tesl.Lines());
    EXPECT_FALSE(std::filesystem::exists(folders.Dir() / "powered-off"));

    // The start-up wrote every key, the password sealed.
    std::ifstream ini(folders.Dir() / "config/Zav/Tesl.ini");
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_NE(text.str().find("iAutoSend=0"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("57204913"), std::string::npos);
}

TEST_F(HeadlessProgram, UnknownArgumentsPrintUsage) {
    testing::ChildProcess tesl({TESL_BINARY, "--bogus"});
    ASSERT_TRUE(tesl.Started());
    EXPECT_EQ(tesl.WaitForExit(), 2);
}

}  // namespace
}  // namespace tesl
