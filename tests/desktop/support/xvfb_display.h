// A virtual X display of the test's own (Xvfb), for tests that run the real desktop program.
// Xvfb picks a free display number, without TCP, and says which once it answers; the display
// ends with the test. Available() is false when Xvfb is not installed or did not come up.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

extern char** environ;

namespace tesl::testing {

class XvfbDisplay {
  public:
    XvfbDisplay() { Start(); }
    ~XvfbDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool Available() const { return pid_ > 0; }
    // The DISPLAY value, e.g. ":143".
    const std::string& Name() const { return name_; }

  private:
    // Xvfb picks a free display number itself (-displayfd) and writes it once it accepts
    // connections, so tests that start displays side by side never share one. -noreset keeps
    // the server listening when its last client goes: without it a program killed by a test
    // sends the server through a reset, and the program started next finds no display.
    void Start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        const char* args[] = {"Xvfb", "-displayfd",  fd.c_str(),  "-noreset", "-screen",
                              "0",    "1280x800x24", "-nolisten", "tcp",      nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The write end stays open in Xvfb (dup2 onto itself clears close-on-exec).
        posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
        pid_t pid = -1;
        const int spawned =
            posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        if (spawned == 0)
            number = ReadLine(fds[0]);
        close(fds[0]);
        if (spawned != 0)
            return;
        if (number.empty()) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            return;
        }
        pid_ = pid;
        name_ = ":" + number;
    }

    // The display number line, read with a bounded wait; empty if none came.
    static std::string ReadLine(int fd) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (text.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0)
                continue;
            char buffer[32];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return {};
            text.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t end = text.find('\n');
        return end == std::string::npos ? std::string() : text.substr(0, end);
    }

    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace tesl::testing
