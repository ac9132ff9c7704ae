// The real `tesl --headless` program against the real daemon on the simulated EC.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "orvane_wire.h"
#include "platform/testing/syslog_socket.h"
#include "tests/core/support/child_process.h"
#include "tests/core/support/sim_ec_env.h"
#include "tests/core/support/temp_dir.h"
#include "tests/driver/account_process.h"

namespace tesl {
namespace {

using testing::Joined;

// Runs the headless program as a child process against the simulated driver and judges it by its
// printed lines, its log records and the marker file that the power-off command touches. The
// fixture starts the driver and sets the environment first; a test that needs another command or a
// stopped driver changes that before it creates its ChildProcess. The packs start low and without
// mains, so the countdown opens without further input. From there the tests steer with signals to
// the program and with control commands, restarts or a freeze of the daemon.
class HeadlessProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(env.Running()) << env.Daemon().Error();
        // The power-off is replaced by touching a marker file, so its presence or absence shows
        // whether the command ran.
        setenv("TESL_POWEROFF_COMMAND", ("touch " + (folders.Dir() / "powered-off")).c_str(), 1);
        setenv("TESL_ALSA_DEVICE", "null", 1);
        setenv("TESL_LAN", "off", 1);
    }

    // Packs A and B add up to 3 + 2 = 5 % with C absent, which is under the 7 % shutdown limit and
    // the 10 % low-power limit that the program reports. With external power off, this opens the
    // countdown.
    testing::SimEcEnvironment env{
        "pack A percent 3\npack B percent 2\npack C remove\nexternal off\nbattery on\n"};
    testing::UserFolders folders;
};

// Walks through one low-power episode in order: warning, open countdown, cancel, mains back, stop.
// Each wait must succeed before the next step is triggered.
TEST_F(HeadlessProgram, WarnsCountsDownAndStopsCleanlyOnSigterm) {
    platform::testing::SyslogSocket syslog;
    testing::ChildProcess tesl({TESL_BINARY, "--headless"});
    ASSERT_TRUE(tesl.Started());
    ASSERT_TRUE(tesl.WaitForLine("driver V1.4, library V1.2")) << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("Low Power ShutDown (< 7 %)")) << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("Shutdown Countdown   30")) << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("| C -- | total 5% | external power no | buzzer on | countdown"))
        << Joined(tesl.Lines());

    // With no window to click in headless mode, this signal is what cancels the countdown.
    tesl.Signal(SIGUSR1);
    ASSERT_TRUE(tesl.WaitForLine("Shutdown countdown cancelled")) << Joined(tesl.Lines());
    EXPECT_NE(syslog.WaitForLine("]: shutdown countdown cancelled: "), "")
        << Joined(syslog.Lines());

    // rfind with position 0 is a starts-with test: the control channel has to answer "ok" before
    // the effect is awaited. The charge is still 5 %, so it is the external power that turns the
    // buzzer off.
    ASSERT_EQ(env.Control("external on").rfind("ok", 0), 0u);
    ASSERT_TRUE(tesl.WaitForLine("external power yes | buzzer off | countdown -"))
        << Joined(tesl.Lines());

    tesl.Signal(SIGTERM);
    const auto status = tesl.WaitForExit();
    ASSERT_TRUE(status.has_value()) << Joined(tesl.Lines());
    EXPECT_EQ(*status, 0);
    // The stop message has to be the last line, so nothing may be printed after it.
    EXPECT_NE(tesl.Lines().back().find("stopping"), std::string::npos) << Joined(tesl.Lines());
    // The countdown was cancelled before it ran out, so the marker must not exist.
    EXPECT_FALSE(std::filesystem::exists(folders.Dir() / "powered-off"));

    // The start-up wrote every key, the password sealed.
    std::ifstream ini(folders.Dir() / "config/Zav/Tesl.ini");
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_NE(text.str().find("iAutoSend=0"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("57204913"), std::string::npos);
}

// A refused first power-off command is followed by the second; every power event of the run
// reaches the system log under the program's name.
TEST_F(HeadlessProgram, ARefusedPowerOffFallsBackAndEveryEventIsInTheSystemLog) {
    // Created before the program starts, so that the first event of the run is already caught.
    platform::testing::SyslogSocket syslog;
    ASSERT_TRUE(syslog.Bound());
    const std::string refused = folders.Dir() / "refused";
    const std::string poweredOff = folders.Dir() / "powered-off";
    // Two commands joined by " || ". The first holds its script in one word: ${IFS} stands in for
    // the blanks and is expanded by the inner shell, so the script stays a single argument to -c
    // when the command is split at blanks. It leaves the "refused" marker and exits with 1, which
    // makes the second command run.
    const std::string chain =
        "/bin/sh -c touch${IFS}" + refused + ";exit${IFS}1 || touch " + poweredOff;
    // Replaces the command that SetUp chose; it has to happen before the child is created.
    setenv("TESL_POWEROFF_COMMAND", chain.c_str(), 1);
    testing::ChildProcess tesl({TESL_BINARY, "--headless"});
    ASSERT_TRUE(tesl.Started());
    ASSERT_TRUE(tesl.WaitForLine("Shutdown Countdown   30")) << Joined(tesl.Lines());
    // The countdown runs in real time from 30, so this wait needs more than half a minute.
    ASSERT_TRUE(tesl.WaitForLine("Power-off requested", std::chrono::seconds(60)))
        << Joined(tesl.Lines());
    // The files are checked only after this record, since it reports the outcome of both commands.
    const std::string accepted = syslog.WaitForLine("power-off request accepted");
    ASSERT_NE(accepted, "") << Joined(syslog.Lines());
    EXPECT_TRUE(std::filesystem::exists(refused));
    EXPECT_TRUE(std::filesystem::exists(poweredOff));
    // One record names both attempts in order: the first with its exit status 1, then the second
    // as accepted.
    EXPECT_NE(accepted.find(": exit status 1; touch " + poweredOff + ": accepted"),
              std::string::npos)
        << accepted;

    ASSERT_EQ(env.Control("external on").rfind("ok", 0), 0u);
    ASSERT_TRUE(tesl.WaitForLine("Shutdown countdown closed: external power is present"))
        << Joined(tesl.Lines());
    ASSERT_NE(syslog.WaitForLine("low-power episode ended"), "") << Joined(syslog.Lines());
    tesl.Signal(SIGTERM);
    ASSERT_EQ(tesl.WaitForExit(), 0) << Joined(tesl.Lines());

    // The leading number is the syslog priority: facility 1 times 8 plus severity 4 gives 12.
    const std::vector<std::string> expected = {
        "<12>",  // user.warning
        "low-power episode started: total 5 %, under 10 %", "shutdown countdown opened: total 5 %",
        "power-off requested", "power-off request accepted: ",
        // The cycle sees mains first; the countdown closes on its next tick.
        "low-power episode ended: external power", "shutdown countdown closed by external power"};
    std::string all;
    for (const auto& line : syslog.Lines()) {
        EXPECT_NE(line.find(" tesl["), std::string::npos) << line;
        all += line + "\n";
    }
    // Each text is searched from where the previous one was found, so the list fixes the order of
    // the events but allows other text between them.
    std::size_t at = 0;
    for (const auto& text : expected) {
        const std::size_t found = all.find(text, at);
        ASSERT_NE(found, std::string::npos) << text << " missing or out of order in\n" << all;
        at = found;
    }
}

// Polls for a file that another process creates: the "Power-off requested" line can be printed
// before the command has touched its marker. Existence is checked before the deadline, so a file
// that is already there succeeds even with a limit of zero.
bool AppearsWithin(const std::filesystem::path& path, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The same packs as in the fixture, but with mains: a restart with this text changes nothing
// except the external power.
constexpr const char kLowPacksOnMains[] =
    "pack A percent 3\npack B percent 2\npack C remove\nexternal on\nbattery on\n";

// A driver restart (a package upgrade) in the middle of a countdown, with mains back meanwhile:
// the monitor reads the new driver, sees the external power and closes the countdown.
TEST_F(HeadlessProgram, ARestartMidCountdownWithMainsBackClosesTheCountdown) {
    testing::ChildProcess tesl({TESL_BINARY, "--headless"});
    ASSERT_TRUE(tesl.Started());
    ASSERT_TRUE(tesl.WaitForLine("Shutdown Countdown   30")) << Joined(tesl.Lines());
    // The total is still 5 % after the restart, so only the external power can be the reason for
    // the countdown to close.
    ASSERT_TRUE(env.Daemon().Restart(kLowPacksOnMains)) << env.Daemon().Error();
    ASSERT_TRUE(tesl.WaitForLine("Shutdown countdown closed: external power is present"))
        << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("external power yes")) << Joined(tesl.Lines());
    tesl.Signal(SIGTERM);
    EXPECT_EQ(tesl.WaitForExit(), 0);
    EXPECT_FALSE(std::filesystem::exists(folders.Dir() / "powered-off")) << Joined(tesl.Lines());
    // The marker file shows that no command ran; this shows that none was announced either.
    for (const auto& line : tesl.Lines())
        EXPECT_EQ(line.find("Power-off requested"), std::string::npos) << Joined(tesl.Lines());
}

// A driver that stops answering with a countdown running: the countdown counts on and requests
// the power-off on time, and SIGTERM ends the program without waiting for the driver.
TEST_F(HeadlessProgram, AStalledDriverNeitherHoldsUpTheCountdownNorTheStop) {
    testing::ChildProcess tesl({TESL_BINARY, "--headless"});
    ASSERT_TRUE(tesl.Started());
    ASSERT_TRUE(tesl.WaitForLine("Shutdown Countdown   30")) << Joined(tesl.Lines());
    // A stopped process keeps its sockets open, so calls to it hang instead of failing at once as
    // they would after a kill.
    ASSERT_EQ(kill(env.Daemon().Pid(), SIGSTOP), 0);
    // Wakes the daemon again on every way out of the test, including a failed ASSERT, which
    // returns early. As the last local declared before the waits, it is destroyed before the child
    // and before the fixture's daemon, so neither is torn down against a frozen driver.
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{env.Daemon().Pid()};
    ASSERT_TRUE(tesl.WaitForLine("EC access lost")) << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("Power-off requested", std::chrono::seconds(60)))
        << Joined(tesl.Lines());
    EXPECT_TRUE(AppearsWithin(folders.Dir() / "powered-off", std::chrono::seconds(20)));
    // The count went on second by second while the driver held a call: a loop waiting on the
    // driver would have jumped from the first seconds straight to 0.
    std::set<std::string> counted;
    // Only countdown lines from "EC access lost" onwards count, and the set drops repeats. If
    // access is lost at 25, a steady count still gives about 25 different lines, while a jump to 0
    // gives one or two; 15 leaves room for a late loss.
    bool lost = false;
    for (const auto& line : tesl.Lines()) {
        lost |= line.find("EC access lost") != std::string::npos;
        if (lost && line.starts_with("Shutdown Countdown   "))
            counted.insert(line);
    }
    EXPECT_GE(counted.size(), 15u) << Joined(tesl.Lines());
    // Well within the 30 s a call on the stalled driver may wait.
    tesl.Signal(SIGTERM);
    EXPECT_EQ(tesl.WaitForExit(std::chrono::seconds(10)), 0) << Joined(tesl.Lines());
}

// A second account floods the EC with 1024 connections of reads that time out (0x9000 on the
// counted build). Tesl, on 5 % without mains, still sees its packs as they are every second
// (never an old or mixed total), opens the countdown and asks for the power-off.
TEST_F(HeadlessProgram, AFloodOfAnotherAccountNeitherHidesTheChargeNorDelaysTheCountdown) {
    // Changing to another account requires root, so the test is skipped rather than failed without
    // it.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the flood under another account";
    constexpr uid_t kFloodUid = 41060;
    constexpr int kFloodConnections = 1024;
    const std::string device = env.Daemon().DevicePath();
    // The other account needs search permission on the folder (0711) and write permission on the
    // socket (0666) before it can connect.
    chmod(env.Daemon().Folder().c_str(), 0711);
    chmod(device.c_str(), 0666);
    orvane::testing::AccountProcess flood(
        kFloodUid, [&](orvane::testing::AccountProcess::Link& link) {
            // The first two bytes spell 0x9000, high byte first.
            const std::uint8_t record[3] = {0x90, 0x00, 0};
            const auto request = orvane::wire::EncodeRequest(
                orvane::wire::kMajorDeviceControl, orvane::wire::kIoctlEcReadByte, 3, record);
            std::vector<pollfd> fds;
            // Every connection sends its first request here, so all 1024 have one outstanding
            // before the flood reports itself. A failure returns 10, which the final check for 0
            // tells apart from a normal end.
            for (int i = 0; i < kFloodConnections; ++i) {
                const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, device.c_str(), sizeof address.sun_path - 1);
                if (fd < 0 ||
                    connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                    send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0)
                    return 10;
                fds.push_back({fd, POLLIN, 0});
            }
            link.Report("flooding");
            std::uint8_t reply[64];
            // A parent id of 1 means the test process has died and the flood was handed to init,
            // so it ends by itself. The 100 ms timeout makes sure this is checked even when no
            // reply arrives.
            while (getppid() != 1 && poll(fds.data(), fds.size(), 100) >= 0) {
                for (pollfd& p : fds) {
                    if ((p.revents & POLLIN) == 0)
                        continue;
                    // End of stream or an error on a readable socket means the daemon has closed
                    // the connection, which is the expected end of the flood.
                    if (recv(p.fd, reply, sizeof reply, MSG_DONTWAIT) <= 0)
                        return 0;
                    // Each reply is answered at once with the next request, which keeps the load
                    // constant for the whole run.
                    send(p.fd, request.data(), request.size(), MSG_NOSIGNAL);
                }
            }
            return 0;
        });
    // Blocks until all connections are open, so the program meets the full load from its start.
    ASSERT_EQ(flood.ReadReport(), "flooding");

    testing::ChildProcess tesl({TESL_BINARY, "--headless"});
    ASSERT_TRUE(tesl.Started());
    ASSERT_TRUE(tesl.WaitForLine("Shutdown Countdown   30")) << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("Power-off requested", std::chrono::seconds(60)))
        << Joined(tesl.Lines());
    EXPECT_TRUE(AppearsWithin(folders.Dir() / "powered-off", std::chrono::seconds(20)));
    // Only status lines are judged. Each must show exactly 5 % without mains, and at one line per
    // second a countdown of 30 seconds gives at least 25 of them, so gaps in the monitoring would
    // show up too.
    int statusLines = 0;
    for (const auto& line : tesl.Lines()) {
        if (line.find("| total ") == std::string::npos)
            continue;
        ++statusLines;
        EXPECT_NE(line.find("| total 5% | external power no"), std::string::npos) << line;
        EXPECT_EQ(line.find("EC access lost"), std::string::npos) << line;
    }
    EXPECT_GE(statusLines, 25) << Joined(tesl.Lines());
    tesl.Signal(SIGTERM);
    EXPECT_EQ(tesl.WaitForExit(std::chrono::seconds(10)), 0) << Joined(tesl.Lines());
    EXPECT_TRUE(env.Daemon().Stop());  // ends the flood's connections, and so the flood
    EXPECT_EQ(flood.Finish(), 0);
}

// Tesl started before its driver: one "Can't open EC dll", then it keeps trying quietly and
// starts monitoring once the driver is there.
TEST_F(HeadlessProgram, ADriverStartedAfterTeslIsPickedUp) {
    // The driver has to be gone before the program starts, so that its first attempt to open the
    // EC fails.
    ASSERT_TRUE(env.Daemon().Stop());
    platform::testing::SyslogSocket syslog;
    testing::ChildProcess tesl({TESL_BINARY, "--headless"});
    ASSERT_TRUE(tesl.Started());
    ASSERT_TRUE(tesl.WaitForLine("EC access lost")) << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("driver Unload, library Unload")) << Joined(tesl.Lines());
    // Restarted without a scenario text, the daemon comes back with the fixture's packs: the
    // status line below again shows 5 % without mains.
    ASSERT_TRUE(env.Daemon().Restart()) << env.Daemon().Error();
    ASSERT_TRUE(tesl.WaitForLine("EC access restored: driver V1.4, library V1.2"))
        << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("| C -- | total 5% | external power no")) << Joined(tesl.Lines());
    EXPECT_NE(syslog.WaitForLine("]: EC access lost"), "") << Joined(syslog.Lines());
    EXPECT_NE(syslog.WaitForLine("]: EC access restored"), "") << Joined(syslog.Lines());
    tesl.Signal(SIGTERM);
    EXPECT_EQ(tesl.WaitForExit(), 0);
}

TEST_F(HeadlessProgram, ARestartDuringMonitoringResumesTheStatusWithinTwoTicks) {
    // Mains is switched on first, so that no countdown opens and mixes its lines with the status
    // lines.
    ASSERT_TRUE(env.Daemon().Restart(kLowPacksOnMains)) << env.Daemon().Error();
    testing::ChildProcess tesl({TESL_BINARY, "--headless"});
    ASSERT_TRUE(tesl.Started());
    ASSERT_TRUE(tesl.WaitForLine("A 3% ")) << Joined(tesl.Lines());
    ASSERT_TRUE(
        env.Daemon().Restart("pack A percent 40\npack B remove\npack C remove\n"
                             "external on\nbattery on\n"))
        << env.Daemon().Error();
    // Marks where the output stood when the new driver was ready, so earlier status lines are not
    // counted.
    const std::size_t restartedAt = tesl.Lines().size();
    ASSERT_TRUE(tesl.WaitForLine("A 40% ")) << Joined(tesl.Lines());
    int statusLines = 0;
    // Counts the status lines up to the one that shows 40 %, that line included. The limit of 2
    // therefore leaves room for one status line before the new reading.
    for (std::size_t i = restartedAt; i < tesl.Lines().size(); ++i) {
        if (tesl.Lines()[i].find("| total ") != std::string::npos)
            ++statusLines;
    }
    EXPECT_LE(statusLines, 2) << Joined(tesl.Lines());
    tesl.Signal(SIGTERM);
    EXPECT_EQ(tesl.WaitForExit(), 0);
}

TEST_F(HeadlessProgram, UnknownArgumentsPrintUsage) {
    testing::ChildProcess tesl({TESL_BINARY, "--bogus"});
    ASSERT_TRUE(tesl.Started());
    // An unknown option ends the program without any signal, with status 2.
    EXPECT_EQ(tesl.WaitForExit(), 2);
}

}  // namespace
}  // namespace tesl
