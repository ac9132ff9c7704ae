// Runs a program in a child process, optionally as the unprivileged account 65534, and
// collects its exit status and standard error, with a bounded wait.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace ravlin::testing {

struct ProgramRun {
    int exitStatus = -1;  // -1: killed or did not end in time
    std::string standardError;
};

inline constexpr int kProgramTimeoutMs = 30000;

// `libraryPath`, when not empty, becomes LD_LIBRARY_PATH of the program; `display`, when not
// empty, becomes its DISPLAY.
inline ProgramRun RunProgram(const std::string& program, const std::string& workDir, bool asNobody,
                             const std::string& libraryPath = {}, const std::string& display = {}) {
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(errPipe[1], STDERR_FILENO);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("ORVANE_TRACE");
        if (!libraryPath.empty())
            setenv("LD_LIBRARY_PATH", libraryPath.c_str(), 1);
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        if (asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(126);
        }
        if (chdir(workDir.c_str()) != 0)
            _exit(126);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(errPipe[1]);
    ProgramRun run;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramTimeoutMs);
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{errPipe[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(errPipe[0], buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
            break;
        }
        run.standardError.append(buffer, static_cast<std::size_t>(n));
    }
    close(errPipe[0]);
    if (!ended)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (ended && WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    return run;
}

}  // namespace ravlin::testing
