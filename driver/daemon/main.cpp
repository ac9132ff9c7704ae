// orvane.sys: the EC driver daemon. The same source builds both driver configurations; the
// build defines ORVANE_TIMED_WAITS for the one with timed waits.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/command_line.h"
#include "daemon/orvane_driver.h"
#include "platform/paths.h"

namespace {

#if defined(ORVANE_TIMED_WAITS) && ORVANE_TIMED_WAITS
constexpr const orvane::BuildProfile& kProfile = orvane::kTimedProfile;
#else
constexpr const orvane::BuildProfile& kProfile = orvane::kCountedProfile;
#endif

std::string Absolute(const std::string& path) {
    if (path.empty())
        return path;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.string();
}

void BlockStopSignals(sigset_t& set) {
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void DetachStdio() {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return;
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    // Keep standard error when the trace was asked to go there.
    const std::string trace = platform::EnvOr("ORVANE_TRACE", "");
    if (trace != "stderr")
        dup2(null, STDERR_FILENO);
    close(null);
}

// Every device connection is one descriptor: take all the descriptors the system grants, so
// that thousands of clients fit.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Runs the driver until a stop signal arrives. `ready` is told once the device answers.
int Serve(const orvane::DaemonOptions& options, int readyFd) {
    sigset_t stopSignals;
    BlockStopSignals(stopSignals);
    RaiseDescriptorLimit();
    orvane::OrvaneDriver driver(kProfile, options);
    std::string error;
    if (!driver.DriverEntry(error)) {
        const std::string line = "orvane.sys: " + error + "\n";
        if (readyFd >= 0) {
            [[maybe_unused]] const ssize_t n = write(readyFd, line.data(), line.size());
        } else {
            std::fputs(line.c_str(), stderr);
        }
        return 1;
    }
    if (readyFd >= 0) {
        [[maybe_unused]] const ssize_t n = write(readyFd, "R", 1);
        close(readyFd);
        DetachStdio();
    }
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    driver.UnloadDriver();
    return 0;
}

// The parent returns only once the child's device accepts connections (or it failed).
int Detach(const orvane::DaemonOptions& options) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("orvane.sys: pipe");
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("orvane.sys: fork");
        return 1;
    }
    if (child == 0) {
        close(pipeFds[0]);
        setsid();
        if (chdir("/") != 0)
            _exit(1);
        _exit(Serve(options, pipeFds[1]));
    }
    close(pipeFds[1]);
    std::string answer;
    char chunk[256];
    ssize_t n;
    while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        answer.append(chunk, n);
    close(pipeFds[0]);
    if (answer == "R")
        return 0;
    std::fputs(answer.empty() ? "orvane.sys: the daemon ended before its device answered\n"
                              : answer.c_str(),
               stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    std::string error;
    auto options = orvane::ParseCommandLine(args, platform::DevicePath(), error);
    if (!options) {
        std::fprintf(stderr, "orvane.sys: %s\n", error.c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(orvane::UsageText("orvane.sys", std::string(kProfile.versionText)).c_str(),
                   stdout);
        return 0;
    }
    options->device = Absolute(options->device);
    options->control = Absolute(options->control);
    options->scenario = Absolute(options->scenario);
    return options->foreground ? Serve(*options, -1) : Detach(*options);
}
