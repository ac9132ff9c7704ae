// The real `tesl --headless` sends its alert mail through a real SMTP server on loopback
// (Debian's aiosmtpd): a pack whose charge count is above the limit, automatic mail on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/core/support/child_process.h"
#include "tests/core/support/sim_ec_env.h"
#include "tests/core/support/temp_dir.h"
#include "tests/mail/support/aiosmtpd_server.h"

namespace tesl {
namespace {

using testing::Joined;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteSettings(const testing::UserFolders& folders, std::uint16_t port) {
    const std::filesystem::path dir = folders.Dir() / "config/Zav";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Tesl.ini") << "[Email]\n"
                                       "iChargeTimesOver=300\n"
                                       "SMTP=127.0.0.1\n"
                                       "PORT="
                                    << port
                                    << "\n"
                                       "EMAILADDRESS=panel@mail.test\n"
                                       "ACCOUNT=operator\n"
                                       "PASSWORD=secret\n"
                                       "SECURE=NULL\n"
                                       "iAutoSend=1\n";
}

TEST(HeadlessAlertMail, ChargeCountAboveTheLimitMailsTheOwnMailbox) {
    if (!mailtest::AiosmtpdAvailable())
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    testing::UserFolders folders;
    const std::filesystem::path outdir = folders.Dir() / "mail";
    std::filesystem::create_directories(outdir);
    mailtest::AiosmtpdOptions options;
    options.outdir = outdir.string();
    mailtest::AiosmtpdServer server(options);
    ASSERT_NE(server.Port(), 0) << server.Error();
    WriteSettings(folders, server.Port());

    testing::SimEcEnvironment env{
        "pack A percent 80\npack A cycles 301\npack B remove\npack C remove\nexternal on\nbattery "
        "on\n"};
    ASSERT_TRUE(env.Running()) << env.Daemon().Error();

    testing::ChildProcess tesl({TESL_BINARY, "--headless"});
    ASSERT_TRUE(tesl.Started());
    const std::filesystem::path body = outdir / "body-1.txt";
    // The server creates the file before it writes the text; an empty file is not done yet.
    const auto bodyWritten = [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(body, ec);
        return !ec && size > 0;
    };
    // Reading the program's lines while waiting also shows a mail error at once.
    for (int i = 0; i < 20 && !bodyWritten(); ++i) {
        if (tesl.WaitForLine("Email Send Error", std::chrono::seconds(1)))
            break;
    }
    ASSERT_TRUE(bodyWritten()) << Joined(tesl.Lines());

    const std::string text = ReadFile(body);
    EXPECT_EQ(text.rfind("Battery A Charge Times Over setting;", 0), 0u) << text;
    EXPECT_NE(text.find("IP:"), std::string::npos) << text;
    EXPECT_NE(text.find("Regards"), std::string::npos) << text;
    EXPECT_NE(ReadFile(outdir / "envelope-1.txt").find("panel@mail.test"), std::string::npos);
    EXPECT_NE(ReadFile(outdir / "auth.log").find("operator ok"), std::string::npos);

    tesl.Signal(SIGTERM);
    const auto status = tesl.WaitForExit();
    ASSERT_TRUE(status.has_value()) << Joined(tesl.Lines());
    EXPECT_EQ(*status, 0);
    // One mail in this run of a few seconds: the working ticks after it found the gate closed.
    // The six-hour spacing itself is shown by the monitor cycle's tests on a fake clock.
    EXPECT_FALSE(std::filesystem::exists(outdir / "body-2.txt"));
}

}  // namespace
}  // namespace tesl
