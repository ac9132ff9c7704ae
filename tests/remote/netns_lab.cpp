/*
 * Builds a small test network out of Linux namespaces by running the ip command as child
 * processes, and runs test programs inside it. RunProgram and ProgramOutput share Spawn and
 * WaitBounded, so a started child is reaped before either returns. The NetnsLab constructor clears
 * leftovers first; Build then notes each namespace in namespaces_ once it exists, which lets the
 * destructor undo a half-built lab too. Failures travel as return values and as text in error_.
 */
#include "tests/remote/netns_lab.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace tesl::remote::testing {
namespace {

using namespace std::chrono_literals;
constexpr auto kCommandLimit = 10s;
constexpr auto kStopLimit = 5s;

// Returns the child's process id, or -1 when it could not be started. The caller must wait for the
// child, or it stays a zombie. argv must not be empty, as args[0] names the program, which is
// looked up in PATH.
pid_t Spawn(const std::vector<std::string>& argv, int outputFd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        // The spawn call wants mutable pointers. They point into argv, which outlives the call.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits up to `limit` for the child; its wait status, or -1 when it is still running.
int WaitBounded(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // The child is checked before the deadline, so even a limit of zero looks at it once.
        // WNOHANG makes the call return 0 while the child runs.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// A test killed by its time-out cannot clean up; its namespaces carry its process id, so a
// later lab removes those whose test process is gone.
void RemoveStaleLabs() {
    std::istringstream list(ProgramOutput({"ip", "netns", "list"}));
    std::string line;
    while (std::getline(list, line)) {
        // ip may add an id after the name, as in "tlan4242ru0 (id: 1)". Without a space, find
        // gives npos and the whole line is the name.
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind("tlan", 0) != 0) {
            continue;
        }
        // strtol stops at the first non-digit: "tlan4242ru0" gives 4242.
        const long pid = std::strtol(name.c_str() + 4, nullptr, 10);
        // Signal 0 only asks whether the process exists. ESRCH alone proves it is gone; EPERM
        // would mean it lives under another user. An id of 0 would address the caller's own
        // process group, hence the test for a positive number.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            RunProgram({"ip", "netns", "del", name});
        }
    }
}

}  // namespace

std::string EnterPrivateLan(const std::string& addressWithPrefix) {
    if (unshare(CLONE_NEWNET) != 0) {
        return std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
    }
    // The order matters: the veth pair must exist before lan0 can take an address or either end
    // can come up. The children inherit the namespace of this thread, so the commands act on the
    // new one.
    const std::vector<std::vector<std::string>> steps{
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
        {"ip", "addr", "add", addressWithPrefix, "dev", "lan0"},
        {"ip", "link", "set", "lan0", "up"},
        {"ip", "link", "set", "lan1", "up"},
    };
    for (const auto& step : steps) {
        if (RunProgram(step) != 0) {
            std::string text = "failed:";
            for (const auto& word : step) {
                text += " " + word;
            }
            return text;
        }
    }
    return {};
}

// -1 stands for a failed start, a time-out or death by a signal. It can't be mistaken for an exit
// status, which lies between 0 and 255.
int RunProgram(const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(argv);
    if (pid < 0) {
        return -1;
    }
    const int status = WaitBounded(pid, kCommandLimit);
    if (status < 0) {
        kill(pid, SIGKILL);
        // This wait may block, since SIGKILL can't be caught; it collects the dead child.
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ProgramOutput(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = Spawn(argv, fds[1]);
    // The parent must drop its own write end, or the read loop would never see the end of the
    // output.
    close(fds[1]);
    std::string out;
    if (pid > 0) {
        char chunk[256];
        ssize_t n;
        // The pipe is drained before the wait, because a child that fills it would block and never
        // exit.
        while ((n = read(fds[0], chunk, sizeof chunk)) > 0) {
            out.append(chunk, static_cast<std::size_t>(n));
        }
        if (WaitBounded(pid, kCommandLimit) < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    close(fds[0]);
    return out;
}

// The letter after the process id keeps a lab with a default route apart from one without, so one
// process can hold one lab of each kind at a time.
NetnsLab::NetnsLab(int units, bool defaultRoute, const std::string& folder)
    : prefix_("tlan" + std::to_string(getpid()) + (defaultRoute ? "r" : "n")) {
    RemoveStaleLabs();
    if (!Build(units, defaultRoute, folder)) {
        return;
    }
}

// Stops at the first failed step. units_ receives only fully configured units, while namespaces_
// may already hold one more.
bool NetnsLab::Build(int units, bool defaultRoute, const std::string& folder) {
    auto ip = [this](std::vector<std::string> args, const std::string& what) {
        args.insert(args.begin(), "ip");
        if (RunProgram(args) != 0) {
            error_ = "failed: " + what;
            return false;
        }
        return true;
    };
    bridgeNetns_ = prefix_ + "br";
    if (!ip({"netns", "add", bridgeNetns_}, "netns add bridge")) {
        return false;
    }
    namespaces_.push_back(bridgeNetns_);
    if (!ip({"-n", bridgeNetns_, "link", "add", "br0", "type", "bridge"}, "bridge") ||
        !ip({"-n", bridgeNetns_, "link", "set", "br0", "up"}, "bridge up")) {
        return false;
    }
    for (int i = 0; i < units; ++i) {
        LabUnit u;
        u.netns = prefix_ + "u" + std::to_string(i);
        u.ip = "10.77.0." + std::to_string(i + 1);
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:4C:41:4E:00:%02X", i + 1);
        u.mac = mac;
        u.report = folder + "/unit" + std::to_string(i) + ".report";
        if (!ip({"netns", "add", u.netns}, "netns add unit")) {
            return false;
        }
        namespaces_.push_back(u.netns);
        const std::string port = "b" + std::to_string(i);
        // The peer is created directly inside the unit's namespace, so every unit can call its end
        // eth0 while the bridge side has b0, b1 and so on.
        if (!ip({"-n", bridgeNetns_, "link", "add", port, "type", "veth", "peer", "name", "eth0",
                 "netns", u.netns},
                "veth") ||
            !ip({"-n", bridgeNetns_, "link", "set", port, "master", "br0", "up"}, "port up") ||
            !ip({"-n", u.netns, "link", "set", "eth0", "address", u.mac}, "mac") ||
            !ip({"-n", u.netns, "addr", "add", u.ip + "/24", "dev", "eth0"}, "addr") ||
            !ip({"-n", u.netns, "link", "set", "eth0", "up"}, "eth0 up") ||
            !ip({"-n", u.netns, "link", "set", "lo", "up"}, "lo up")) {
            return false;
        }
        // This comes after eth0 is up, since the kernel refuses a route through a link that is
        // down.
        if (defaultRoute &&
            !ip({"-n", u.netns, "route", "add", "default", "via", "10.77.0.254", "dev", "eth0"},
                "default route")) {
            return false;
        }
        units_.push_back(u);
    }
    return true;
}

// Programs stop before their namespaces are deleted, because a running process would keep its
// namespace alive after the name is gone.
NetnsLab::~NetnsLab() {
    for (std::size_t i = 0; i < units_.size(); ++i) {
        StopUnit(i);
    }
    for (const auto& ns : namespaces_) {
        RunProgram({"ip", "netns", "del", ns});
    }
}

// ip netns exec replaces itself with the program, so the stored id is the program's own and
// StopUnit's signal reaches it. True means only that ip was started. Stop a running unit before
// starting it again, as the old id is overwritten.
bool NetnsLab::StartUnit(std::size_t i, const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> argv = {"ip",    "netns",    "exec",          units_[i].netns,
                                     program, "--report", units_[i].report};
    argv.insert(argv.end(), args.begin(), args.end());
    units_[i].pid = Spawn(argv);
    return units_[i].pid > 0;
}

bool NetnsLab::StopUnit(std::size_t i) {
    LabUnit& u = units_[i];
    if (u.pid <= 0) {
        return true;
    }
    kill(u.pid, SIGTERM);
    int status = WaitBounded(u.pid, kStopLimit);
    // Only a normal exit with status 0 counts, so the program has to handle SIGTERM; dying from
    // the signal gives false.
    const bool clean = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (status < 0) {
        kill(u.pid, SIGKILL);
        waitpid(u.pid, nullptr, 0);
    }
    // Clearing the id keeps a second call, or the destructor, from signalling an unrelated process
    // that has since been given the same number.
    u.pid = -1;
    return clean;
}

}  // namespace tesl::remote::testing
