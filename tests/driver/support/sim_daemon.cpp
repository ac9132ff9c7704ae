/*
 * Runs the driver daemon as a child process inside a private temporary folder and talks to it over
 * two Unix sockets. Both constructors go through Start, which settles the folder and socket paths,
 * and then Launch, which builds the command line, spawns the child and polls the device socket
 * until it accepts. Restart and StartBesideStalled go through Launch again with the same folder,
 * so clients find the new daemon at the old paths. pid_ ties the methods together: positive while
 * a child is owned, -1 otherwise.
 */
#include "sim_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/unix_socket.h"

extern char** environ;

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
constexpr auto kStartTimeout = 15s;
constexpr auto kStopTimeout = 10s;
constexpr int kControlTimeoutMs = 10000;

// mkdtemp fills in the six X's in place, so the pattern must be a writable string. An unset or
// empty TMPDIR falls back to /tmp; an empty result means that no folder was made.
std::string MakeFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvane-sim-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

}  // namespace

std::string SimDaemon::ScenarioPath(const std::string& fileName) {
    return std::string(ORVANE_SCENARIO_DIR) + "/" + fileName;
}

std::string SimDaemon::DaemonBinary(DriverBuild build) {
    return build == DriverBuild::X64 ? ORVANE_SYS_X64_PATH : ORVANE_SYS_X86_PATH;
}

SimDaemon::SimDaemon(DriverBuild build, std::string scenarioFile) {
    SimDaemonOptions options;
    options.build = build;
    options.scenarioFile = std::move(scenarioFile);
    Start(options);
}

SimDaemon::SimDaemon(const SimDaemonOptions& options) {
    Start(options);
}

SimDaemon::~SimDaemon() {
    Stop();
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

// Without a folder nothing is launched: pid_ stays -1, and the empty folder_ keeps the destructor
// from removing anything and makes Restart return false.
void SimDaemon::Start(const SimDaemonOptions& options) {
    options_ = options;
    folder_ = MakeFolder();
    if (folder_.empty()) {
        error_ = "cannot create a temporary folder";
        return;
    }
    devicePath_ = folder_ + "/ORVANE";
    controlPath_ = folder_ + "/ORVANE.ctl";
    Launch();
}

void SimDaemon::Launch() {
    error_.clear();
    std::vector<std::string> args = {
        options_.binary.empty() ? DaemonBinary(options_.build) : options_.binary,
        "--backend",
        "sim",
        "--device",
        devicePath_,
        "--control",
        controlPath_,
        "--foreground"};
    // Scenario text wins over a scenario file. The temporary stream closes at the end of its
    // statement, so the file is complete before the daemon reads it.
    std::string scenario = options_.scenarioFile;
    if (!options_.scenarioText.empty()) {
        scenario = folder_ + "/scenario.scn";
        std::ofstream(scenario) << options_.scenarioText;
    }
    if (!scenario.empty()) {
        args.push_back("--scenario");
        args.push_back(scenario);
    }
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    // argv points into the strings of args, so args must not change from here until the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = folder_ + "/daemon.log";
    // O_APPEND keeps the output of successive daemons in one log. Standard error is copied from
    // standard output, so the open has to come first.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error_ = "cannot start " + args[0];
        return;
    }
    pid_ = pid;
    // A child that ended has already been reaped and pid_ is -1, so Stop does nothing; a silent
    // one is terminated here.
    if (!WaitUntilAnswering())
        Stop();
}

bool SimDaemon::Restart(const std::string& scenarioText) {
    if (folder_.empty())
        return false;
    Stop();
    // The replaced options persist, so a later Restart() without text starts from this scenario
    // again.
    if (!scenarioText.empty()) {
        options_.scenarioFile.clear();
        options_.scenarioText = scenarioText;
    }
    Launch();
    return Running();
}

pid_t SimDaemon::StartBesideStalled(const std::string& scenarioText) {
    const pid_t stalled = pid_;
    if (stalled <= 0)
        return -1;
    // Renaming the file of a bound socket leaves its listener and connections intact and frees the
    // path for the next daemon.
    std::rename(devicePath_.c_str(), (devicePath_ + ".stalled").c_str());
    std::rename(controlPath_.c_str(), (controlPath_ + ".stalled").c_str());
    // Given up before Launch, whose failure path calls Stop on whatever pid_ holds.
    pid_ = -1;
    if (!scenarioText.empty()) {
        options_.scenarioFile.clear();
        options_.scenarioText = scenarioText;
    }
    Launch();
    return stalled;
}

bool SimDaemon::WaitUntilAnswering() {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Asked before each connect, so an early exit is reported at once with the log instead of
        // after 15 s. waitpid has reaped the child, so pid_ must not be signalled any more.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "daemon ended during start: " + Log();
            return false;
        }
        const int fd = ConnectUnix(devicePath_, SOCK_SEQPACKET);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    error_ = "daemon did not answer in time: " + Log();
    return false;
}

bool SimDaemon::Stop() {
    if (pid_ <= 0)
        return false;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    if (!exited) {
        // SIGKILL cannot be caught and also ends a process stopped with SIGSTOP, so the wait
        // without WNOHANG comes to an end.
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        error_ = "daemon ignored SIGTERM";
    }
    pid_ = -1;
    return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string SimDaemon::Control(const std::string& command) const {
    const int fd = ConnectUnix(controlPath_, SOCK_STREAM);
    if (fd < 0)
        return "error cannot connect to the control socket";
    SetSocketTimeouts(fd, kControlTimeoutMs);
    const std::string line = command + "\n";
    std::string reply;
    // MSG_NOSIGNAL turns a closed peer into a failed send; SIGPIPE would end the whole test
    // process.
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        char chunk[4096];
        ssize_t n;
        // The reply may come in pieces, so reading goes on to the first newline. A timeout, an
        // error or a closed connection ends the loop without one, which gives the "error no reply"
        // line.
        while (reply.find('\n') == std::string::npos &&
               (n = recv(fd, chunk, sizeof chunk, 0)) > 0) {
            reply.append(chunk, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    const auto newline = reply.find('\n');
    if (newline == std::string::npos)
        return "error no reply from the control socket";
    return reply.substr(0, newline);
}

std::string SimDaemon::Log() const {
    std::ifstream in(folder_ + "/daemon.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace orvane::testing
