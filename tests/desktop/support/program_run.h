// Runs a program with its standard output and error on one pipe, read with bounded waits, and
// small helper commands (xdotool) to completion.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Starts a child process, gathers its output through a pipe into one string and waits for exit or
// for a given text until a deadline. The waiting calls keep emptying the pipe, because a child
// that fills it would block in write and never finish. RunCommand wraps this for commands that run
// to completion, while WaitUntil polls any condition and needs no process. The child inherits this
// process's environment through environ.
extern char** environ;

namespace tesl::testing {

class RunningProgram {
  public:
    explicit RunningProgram(const std::vector<std::string>& argv) {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of spawned programs; the copies made by dup2 onto
        // standard output and error lose the flag and stay open.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up its write end, otherwise read would never report end of file after
        // the child is gone.
        close(fds[1]);
        out_ = fds[0];
    }
    ~RunningProgram() {
        Kill();
        if (out_ >= 0)
            close(out_);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    void Signal(int sig) const {
        if (pid_ > 0)
            kill(pid_, sig);
    }
    // Ends it at once, as a crash would, and reaps it.
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            // Once reaped, the process number may be reused by the system, so it is forgotten and
            // cannot be signalled again.
            pid_ = -1;
        }
    }

    // The exit status, or nothing on time-out or death by a signal.
    std::optional<int> WaitForExit(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // A child that never started or was already reaped gives nothing at once. After a time-out
        // pid_ is kept, so the caller can wait again or kill it.
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Collects what the child wrote just before it ended, so Output still has the last
                // lines.
                while (ReadSome(0)) {
                }
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
            }
            // Serves as the pause between two checks and empties the pipe meanwhile.
            ReadSome(50);
        }
        return std::nullopt;
    }
    // Everything it wrote so far.
    std::string Output() {
        while (ReadSome(0)) {
        }
        return text_;
    }
    bool WaitForOutput(const std::string& text,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Searches all text since the start, so output that arrived before this call counts too.
        while (text_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            ReadSome(50);
        }
        return true;
    }

  private:
    // Appends at most 4096 bytes per call. False covers time-out, end of file and error alike,
    // which is what ends the draining loops.
    bool ReadSome(int timeoutMs) {
        pollfd pfd{out_, POLLIN, 0};
        if (out_ < 0 || poll(&pfd, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        text_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

// Runs a command to its end (bounded); its output when it exited with 0, else nothing.
inline std::optional<std::string> RunCommand(const std::vector<std::string>& argv) {
    RunningProgram program(argv);
    if (!program.Started())
        return std::nullopt;
    const std::optional<int> status = program.WaitForExit(std::chrono::seconds(30));
    if (!status || *status != 0)
        return std::nullopt;
    return program.Output();
}

// Polls `condition` until it holds or `limit` passes.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it gets at least one try even with a limit
    // of zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace tesl::testing
