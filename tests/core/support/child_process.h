// Runs a program with its standard output on a pipe; lines are read with a bounded wait.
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
#include <vector>

// Declared here because POSIX leaves this to the program; passing it to posix_spawn gives the
// child this process's environment.
extern char** environ;

namespace tesl::testing {

// Owns the child and the read end of its output pipe, hence no copies: two owners would kill and
// close the same things. Lines are collected only while one of the Wait methods runs.
class ChildProcess {
  public:
    // The first element must be the program's path, since posix_spawn does not search PATH. If the
    // pipe or the spawn fails, pid_ stays or becomes -1 and Started() is false.
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the child; the copy made by dup2 on standard
        // output does not inherit the flag.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        // The pointers borrow from argv, which outlives the spawn call.
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // While this process held a write end, reading would never report the end of the output.
        close(fds[1]);
        out_ = fds[0];
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            // SIGKILL cannot be ignored, so the blocking waitpid that reaps the child comes to an
            // end.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    void Signal(int sig) const {
        if (pid_ > 0)
            kill(pid_, sig);
    }

    // Reads lines until one contains text; false when the deadline passes or output ends.
    bool WaitForLine(const std::string& text,
                     std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // scanned_ survives between calls, so each wait starts after the last match: waiting
            // twice for the same text needs two such lines.
            for (; scanned_ < lines_.size(); ++scanned_) {
                if (lines_[scanned_].find(text) != std::string::npos) {
                    ++scanned_;
                    return true;
                }
            }
            // Recomputed on each round, so a stream of unrelated lines cannot extend the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count())))
                return false;
        }
    }
    // Waits for the exit (bounded); the exit status, or nothing on time-out or a signal death.
    std::optional<int> WaitForExit(std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // The id is reaped and may be reused, so Signal and the destructor must leave it
                // alone.
                pid_ = -1;
                // Picks up output still in the pipe, so that Lines() includes what was written
                // just before the exit.
                while (ReadSome(0)) {
                }
                if (WIFEXITED(status))
                    return WEXITSTATUS(status);
                return std::nullopt;
            }
            // Reading between the checks keeps a talkative child from blocking on a full pipe and
            // never exiting.
            ReadSome(50);
        }
        return std::nullopt;
    }
    const std::vector<std::string>& Lines() const { return lines_; }

  private:
    // Makes at most one read. False covers a time-out, an error and the end of the output alike.
    bool ReadSome(int timeoutMs) {
        pollfd pfd{out_, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        partial_.append(buffer, static_cast<std::size_t>(n));
        // A read can end in mid-line; the rest waits in partial_ until its newline arrives, and
        // until then WaitForLine cannot match it.
        for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    std::size_t scanned_ = 0;
};

// A program's lines as one text, for failure messages.
inline std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return all;
}

}  // namespace tesl::testing
