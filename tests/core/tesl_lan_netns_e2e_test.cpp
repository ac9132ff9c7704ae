// The real `tesl --headless` with its LAN exchange switched on, inside a network namespace of
// the test's own (no default route), next to a second unit: its status line lists both units,
// itself included. Nothing leaves on the machine's own network.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/core/support/child_process.h"
#include "tests/core/support/sim_ec_env.h"
#include "tests/core/support/temp_dir.h"
#include "tests/remote/netns_lab.h"

namespace tesl {
namespace {

using testing::Joined;

TEST(HeadlessLanExchange, StatusLineListsTheUnitsHeardInItsNamespace) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    if (std::system("ip netns list > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ip netns is not available";

    testing::SimEcEnvironment env{"pack A percent 60\nexternal on\nbattery on\n"};
    ASSERT_TRUE(env.Running()) << env.Daemon().Error();
    testing::UserFolders folders;
    testing::TempDir labFolder;
    remote::testing::NetnsLab lab(2, /*defaultRoute=*/false, labFolder.Path());
    ASSERT_EQ(lab.Error(), "");

    // Both units run with the exchange on, inside their namespaces only.
    unsetenv("TESL_LAN");
    const bool peerStarted = lab.StartUnit(1, TESL_LAN_UNIT_PATH, {"--interval-ms", "500"});
    testing::ChildProcess tesl(
        {"/usr/bin/env", "ip", "netns", "exec", lab.Units()[0].netns, TESL_BINARY, "--headless"});
    setenv("TESL_LAN", "off", 1);
    ASSERT_TRUE(peerStarted);
    ASSERT_TRUE(tesl.Started());

    const auto& self = lab.Units()[0];
    const auto& peer = lab.Units()[1];
    // The status line carries "peers N: ip mac, ..." in first-heard order; wait for a line
    // that names both units.
    auto listsBoth = [&] {
        for (const auto& line : tesl.Lines()) {
            if (line.find(self.ip + " " + self.mac) != std::string::npos &&
                line.find(peer.ip + " " + peer.mac) != std::string::npos)
                return true;
        }
        return false;
    };
    bool both = listsBoth();
    for (int attempt = 0; attempt < 30 && !both; ++attempt) {
        if (!tesl.WaitForLine("peers 2:", std::chrono::seconds(20)))
            break;
        both = listsBoth();
    }
    EXPECT_TRUE(both) << Joined(tesl.Lines());

    tesl.Signal(SIGTERM);
    const auto status = tesl.WaitForExit();
    ASSERT_TRUE(status.has_value()) << Joined(tesl.Lines());
    EXPECT_EQ(*status, 0);
    lab.StopUnit(1);
}

}  // namespace
}  // namespace tesl
