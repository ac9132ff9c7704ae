#include "platform/detached_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

namespace platform {
namespace {

constexpr std::chrono::milliseconds kExecReportTimeout{5000};
constexpr std::chrono::milliseconds kExitPollInterval{10};

struct LaunchReport {
    pid_t pid;
    int error;
};

// Runs between fork and exec: only async-signal-safe calls, nothing that allocates.
[[noreturn]] void ExecInDetachedChild(char* const* args, const char* logPath, int reportFd) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = logPath[0] == '\0'
                        ? open("/dev/null", O_WRONLY)
                        : open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0640);
    if (in >= 0)
        dup2(in, STDIN_FILENO);
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
    }
    // Everything above the standard streams closes at exec, including the report pipe whose
    // end-of-file tells the starter that the exec happened.
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    if (chdir("/") != 0) {
        // A daemon must not pin the starter's folder; "/" always exists.
    }
    execv(args[0], args);
    const LaunchReport failed{getpid(), errno};
    (void)!write(reportFd, &failed, sizeof failed);
    // _exit skips the atexit handlers and stdio buffers inherited from the starter.
    _exit(127);
}

// The middle process of the double fork: a new session, then the service process, whose pid
// it reports before it ends so that init adopts the service.
[[noreturn]] void RunIntermediate(char* const* args, const char* logPath, int reportFd) {
    setsid();
    const pid_t service = fork();
    if (service == 0)
        ExecInDetachedChild(args, logPath, reportFd);
    const LaunchReport report{service, service < 0 ? errno : 0};
    (void)!write(reportFd, &report, sizeof report);
    _exit(0);
}

bool ReadReport(int fd, LaunchReport& report, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    ssize_t n;
    do {
        n = read(fd, &report, sizeof report);
    } while (n < 0 && errno == EINTR);
    // End-of-file gives n = 0 and so false, which is how a successful exec looks to
    // LaunchDetached.
    return n == static_cast<ssize_t>(sizeof report);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

LaunchResult LaunchDetached(const std::vector<std::string>& argv, const std::string& logPath) {
    if (argv.empty())
        return {-1, EINVAL};
    // Built before the fork because the child must not allocate; the pointers borrow the strings
    // of argv.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return {-1, errno};
    const pid_t intermediate = fork();
    if (intermediate == 0) {
        close(report[0]);
        RunIntermediate(args.data(), logPath.c_str(), report[1]);
    }
    // While the starter holds a write end itself, the pipe cannot reach end-of-file.
    close(report[1]);
    if (intermediate < 0) {
        const int error = errno;
        close(report[0]);
        return {-1, error};
    }
    int status = 0;
    while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }

    LaunchResult result;
    LaunchReport launched{};
    // A failed exec can report before the middle process does. Its error is then in the first
    // report, so either order ends with pid -1 and the errno of the exec. ECHILD stands for no
    // report at all.
    if (!ReadReport(report[0], launched, kExecReportTimeout) || launched.error != 0) {
        result.error = launched.error != 0 ? launched.error : ECHILD;
    } else {
        result.pid = launched.pid;
        LaunchReport execFailure{};
        if (ReadReport(report[0], execFailure, kExecReportTimeout)) {
            result.error = execFailure.error;
            result.pid = -1;
        }
    }
    close(report[0]);
    return result;
}

namespace {

bool ProcessRuns(pid_t pid, const std::string& program, bool launched) {
    if (pid <= 0)
        return false;
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string stat = ReadFile(base + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X')
        return false;
    const std::string cmdline = ReadFile(base + "/cmdline");
    if (launched && cmdline.empty())
        return true;
    return cmdline.substr(0, cmdline.find('\0')) == program;
}

}  // namespace

bool IsProcessRunning(pid_t pid, const std::string& program) {
    return ProcessRuns(pid, program, false);
}

bool IsLaunchedProcessRunning(pid_t pid, const std::string& program) {
    return ProcessRuns(pid, program, true);
}

void TerminateProcess(pid_t pid, const std::string& program, std::chrono::milliseconds grace) {
    if (!IsProcessRunning(pid, program))
        return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // The program is compared again each round, so a pid taken over by another one ends the wait.
    while (IsProcessRunning(pid, program)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            return;
        }
        std::this_thread::sleep_for(kExitPollInterval);
    }
}

}  // namespace platform
