// The daemon's command line, detaching, its environment default and its start-up errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "device_client.h"
#include "server/unix_socket.h"
#include "sim_daemon.h"

// Starts the daemon binary as a child process with chosen arguments and environment, and judges it
// by its exit code, its captured output and the socket files it makes or removes. RunProgram waits
// for the launched process, so a daemon that detaches is still running when it returns. Such a
// daemon is not a child of the test: PeerPid gets its pid from the device socket, the test signals
// it, and WaitUntilGone watches its files disappear. The environment in environ is copied for each
// child and extended there, so the test process itself stays unchanged.
extern char** environ;

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// exitCode also stays -1 when the program could not be spawned or was ended by a signal. At the
// deadline and after a failed spawn, output is empty too.
struct RunResult {
    int exitCode = -1;  // -1: killed at the deadline
    std::string output;
};

// Runs a program to its end (bounded), with extra environment entries.
RunResult RunProgram(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {}) {
    // The pid in the name keeps test processes that share a temporary folder from writing into
    // each other's log. Runs within one process follow one another, so they can reuse the name.
    const std::string log =
        ::testing::TempDir() + "/orvane-cli-" + std::to_string(getpid()) + ".log";
    // The pointers lead into the strings of args, which is taken by value to be writable here.
    // args must not change once they are collected.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // All strings are stored before any pointer is taken. Growing the vector moves its strings,
    // and a pointer collected earlier would then dangle.
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e)
        envStore.emplace_back(*e);
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they were added: stdout is opened on the log first, then
    // stderr is made a copy of it. Both share one file offset, so their messages do not overwrite
    // each other.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    RunResult result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        return result;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs, which leaves room to check the
    // deadline. A blocking wait would hang the test together with the child.
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // After SIGKILL a blocking wait is enough, and it reaps the child so no zombie
            // remains.
            waitpid(pid, &status, 0);
            return result;
        }
        std::this_thread::sleep_for(2ms);
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    result.output = text.str();
    std::filesystem::remove(log);
    return result;
}

std::string TempFolder() {
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards. The result is empty when the folder could not be made.
    std::string pattern = ::testing::TempDir() + "/orvane-cli-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

pid_t PeerPid(const std::string& device) {
    DeviceClient client;
    if (!client.Connect(device))
        return -1;
    // On Linux the client side sees the credentials the peer had when it called listen. The pid is
    // therefore the running daemon's if that process did the listening, not the launcher that has
    // already exited.
    ucred cred{};
    socklen_t size = sizeof cred;
    if (getsockopt(client.Fd(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return -1;
    return cred.pid;
}

// Why a device did not answer, for the failure message.
std::string Describe(const std::string& device) {
    const int fd = ConnectUnix(device, SOCK_SEQPACKET);
    // Saved at once, because close, the file check and building the string may all change errno
    // before strerror needs it.
    const int saved = errno;
    if (fd >= 0) {
        close(fd);
        return device + " answers now";
    }
    return device + (std::filesystem::exists(device) ? " exists" : " is missing") +
           ", connect: " + std::strerror(saved);
}

// SIGTERM merely asks the daemon to stop, and waitpid cannot wait for a process that is not our
// child, so the path is polled. Gives false after 10 seconds.
bool WaitUntilGone(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class DaemonCli : public ::testing::TestWithParam<DriverBuild> {
  protected:
    std::string Binary() const { return SimDaemon::DaemonBinary(GetParam()); }
};

TEST_P(DaemonCli, HelpDocumentsEveryOption) {
    const auto result = RunProgram({Binary(), "--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* word : {"--backend sim|raw", "--device", "--scenario", "--foreground",
                             "ORVANE_DEVICE", "/run/orvane/ORVANE", "SIGTERM"}) {
        EXPECT_NE(result.output.find(word), std::string::npos) << word;
    }
    // The version in the help text differs between the builds, so this also shows that Binary
    // picked the right one.
    EXPECT_NE(result.output.find(GetParam() == DriverBuild::X64 ? "V1.4" : "V1.2"),
              std::string::npos);
}

TEST_P(DaemonCli, BadCommandLinesAreRefused) {
    // Exit code 2 stands for a bad command line; start-up errors in the tests below give 1. The
    // cases are an unknown option, an unknown backend, an option without its value, and a scenario
    // combined with the raw backend.
    EXPECT_EQ(RunProgram({Binary(), "--bogus"}).exitCode, 2);
    EXPECT_EQ(RunProgram({Binary(), "--backend", "magic"}).exitCode, 2);
    EXPECT_EQ(RunProgram({Binary(), "--device"}).exitCode, 2);
    EXPECT_EQ(RunProgram({Binary(), "--backend", "raw", "--scenario", "x.scn"}).exitCode, 2);
}

TEST_P(DaemonCli, DetachesOnceTheDeviceAnswersAndStopsOnSigterm) {
    const std::string folder = TempFolder();
    ASSERT_FALSE(folder.empty());
    const std::string device = folder + "/ORVANE";
    const auto result = RunProgram({Binary(), "--backend", "sim", "--device", device});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const pid_t daemon = PeerPid(device);  // answers at once: no waiting needed
    ASSERT_GT(daemon, 0) << Describe(device);
    kill(daemon, SIGTERM);
    EXPECT_TRUE(WaitUntilGone(device));
    EXPECT_TRUE(WaitUntilGone(device + ".ctl"));
    std::filesystem::remove_all(folder);
}

TEST_P(DaemonCli, EnvironmentChoosesTheDefaultDevice) {
    const std::string folder = TempFolder();
    // The folder "sub" does not exist yet, so the daemon has to create it before it can bind the
    // device.
    const std::string device = folder + "/sub/dev";
    const auto result = RunProgram({Binary(), "--backend", "sim"}, {"ORVANE_DEVICE=" + device});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const pid_t daemon = PeerPid(device);
    ASSERT_GT(daemon, 0) << Describe(device);
    kill(daemon, SIGTERM);
    EXPECT_TRUE(WaitUntilGone(device));
    // The daemon removes its control socket last: the folder goes once it has.
    EXPECT_TRUE(WaitUntilGone(device + ".ctl"));
    std::filesystem::remove_all(folder);
}

TEST_P(DaemonCli, ScenarioErrorStopsTheStartWithTheLine) {
    const std::string folder = TempFolder();
    const std::string scenario = folder + "/bad.scn";
    std::ofstream(scenario) << "set 0x10 1\nbattery warp 9\n";
    // Without --foreground the error must still reach the launching process, as its exit code and
    // on its output.
    for (bool foreground : {true, false}) {
        std::vector<std::string> args = {Binary(),        "--backend",  "sim",   "--device",
                                         folder + "/dev", "--scenario", scenario};
        if (foreground)
            args.push_back("--foreground");
        const auto result = RunProgram(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.output.find("bad.scn:2:"), std::string::npos) << result.output;
        EXPECT_FALSE(std::filesystem::exists(folder + "/dev"));
    }
    std::filesystem::remove_all(folder);
}

TEST_P(DaemonCli, RefusesToTakeOverALiveDeviceOrAForeignFile) {
    SimDaemon first(GetParam());
    ASSERT_TRUE(first.Running()) << first.Error();
    auto result =
        RunProgram({Binary(), "--backend", "sim", "--device", first.DevicePath(), "--foreground"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("already serves"), std::string::npos) << result.output;

    const std::string plain = first.Folder() + "/plain-file";
    std::ofstream(plain) << "keep me";
    result = RunProgram({Binary(), "--backend", "sim", "--device", plain, "--foreground"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(std::filesystem::exists(plain));
}

TEST_P(DaemonCli, RawBackendEitherGetsThePortsOrSaysWhyNot) {
    // No request is ever sent, so no port is touched even where the kernel grants them.
    const std::string folder = TempFolder();
    const std::string device = folder + "/raw";
    const auto result = RunProgram({Binary(), "--backend", "raw", "--device", device},
                                   {"ORVANE_PORT_LOCK=" + folder + "/ports.lock"});
    // Whether the kernel grants the ports depends on the rights of the test run, so either outcome
    // passes as long as it is consistent: a serving device, or exit code 1 with the port named and
    // no device left.
    if (result.exitCode == 0) {
        const pid_t daemon = PeerPid(device);
        ASSERT_GT(daemon, 0);
        kill(daemon, SIGTERM);
        EXPECT_TRUE(WaitUntilGone(device));
    } else {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.output.find("I/O port 0x68"), std::string::npos) << result.output;
        EXPECT_FALSE(std::filesystem::exists(device));
    }
    std::filesystem::remove_all(folder);
}

// Without --backend the daemon drives the real ports: the held port lock proves it asked for
// them, before the kernel was asked and without touching any port.
TEST_P(DaemonCli, TheRealPortsAreTheDefaultBackend) {
    const std::string folder = TempFolder();
    const std::string lock = folder + "/ports.lock";
    // O_CLOEXEC keeps this descriptor out of the spawned daemon. An flock lock belongs to the open
    // file, so the daemon's own open of the same path conflicts with it.
    const int held = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const auto result = RunProgram({Binary(), "--device", folder + "/dev", "--foreground"},
                                   {"ORVANE_PORT_LOCK=" + lock});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("another orvane.sys already drives the EC ports"),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(folder + "/dev.ctl"));
    // Closing the last descriptor of the open file releases the lock.
    close(held);
    std::filesystem::remove_all(folder);
}

TEST_P(DaemonCli, RawBackendRefusesPortsAnotherDaemonDrives) {
    // The lock is taken before the kernel is asked for the ports, so this holds on every machine.
    const std::string folder = TempFolder();
    const std::string lock = folder + "/ports.lock";
    const int held = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    // Unlike the previous test this one names the backend and lets the daemon detach, so the
    // refusal has to come back through the launcher.
    const std::string device = folder + "/raw";
    const auto result = RunProgram({Binary(), "--backend", "raw", "--device", device},
                                   {"ORVANE_PORT_LOCK=" + lock});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("another orvane.sys already drives the EC ports"),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(device));
    close(held);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Builds, DaemonCli, ::testing::Values(DriverBuild::X64, DriverBuild::X86),
                         [](const auto& param) {
                             return param.param == DriverBuild::X64 ? std::string("x64")
                                                                    : std::string("x86");
                         });

}  // namespace
}  // namespace orvane::testing
