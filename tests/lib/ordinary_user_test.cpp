// Quenta_Open run by an ordinary account on a machine whose driver is not installed: the
// service manager refuses it, M1 is shown once and the open fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/testing/message_box_recorder.h"
#include "quenta.h"
#include "run_as_user.h"
#include "service_texts.h"
#include "temp_root.h"

namespace {

using quenta::testing::TempRoot;

TEST(OrdinaryUser, IsRefusedByTheServiceManagerAndSeesM1Once) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to an unprivileged account";
    TempRoot root;
    chmod(root.Root().c_str(), 0755);
    std::filesystem::create_directories(root.ServiceDb());
    chmod(root.ServiceDb().c_str(), 0755);

    const auto result = quenta::testing::RunAsNobody([] {
        platform::testing::MessageBoxRecorder boxes;
        const QuentaHandle handle = Quenta_Open();
        std::string report = handle == nullptr ? "null" : "open";
        for (const auto& box : boxes.Shown()) {
            report += "|" + box.text + "|" +
                      (box.icon == platform::MessageIcon::Information ? "info" : "other");
        }
        return report;
    });
    ASSERT_TRUE(result.has_value()) << "the child did not report";
    EXPECT_EQ(*result, std::string("null|") + quenta::texts::kNoManagerRights + "|info");
    EXPECT_TRUE(std::filesystem::is_empty(root.ServiceDb()));
}

}  // namespace
