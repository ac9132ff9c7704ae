/*
 * Runs a program as a child process and captures both of its output streams through pipes.
 * RunProgram prepares the argument and environment arrays, forks, and polls the two pipes together
 * until both reach end of file or the limit passes. Serving them in one loop matters, since a
 * child blocked on a full pipe would never finish the other. The child is then reaped, and the
 * exit code is set only if it ended by itself and normally.
 */
#include "tests/diag/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pelmot::testing {
namespace {

void Drain(int fd, std::string& into, bool& open) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        open = false;
    }
}

// This process's environment with the overrides applied.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (overrides.count(name) == 0)
            entries.push_back(text);
    }
    for (const auto& [name, value] : overrides) {
        // The loop above already dropped the inherited entry, so skipping an empty value removes
        // the variable altogether.
        if (!value.empty())
            entries.push_back(name + "=" + value);
    }
    return entries;
}

}  // namespace

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& workDir,
                         std::chrono::milliseconds limit) {
    ProgramResult result;
    int outPipe[2];
    int errPipe[2];
    // The pipe ends close by themselves at exec. The copies made by dup2 do not carry the flag, so
    // the child keeps its stdout and stderr.
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    // Everything the child needs is built before fork: between fork and exec a multithreaded
    // process may only make async-signal-safe calls.
    std::vector<std::string> environment = ChildEnvironment(env);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        if (chdir(workDir.c_str()) != 0)
            _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, its own reads would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool outOpen = true;
    bool errOpen = true;
    bool killed = false;
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // poll ignores a negative descriptor, so a finished stream no longer wakes the loop.
        pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                         {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0)
            continue;
        if (fds[0].revents != 0)
            Drain(outPipe[0], result.out, outOpen);
        if (fds[1].revents != 0)
            Drain(errPipe[0], result.err, errOpen);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && !killed && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace pelmot::testing
