// A virtual X display of the test's own (Xvfb), for tests that run the real desktop program.
// Picks a free display number, starts Xvfb without TCP, waits until its socket answers and
// ends it at the end of the test. Available() is false when Xvfb is not installed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace tesl::testing {

class XvfbDisplay {
  public:
    XvfbDisplay() {
        for (int number = 140 + static_cast<int>(getpid() % 300); number < 1200; number += 7) {
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            if (std::filesystem::exists(lock) || std::filesystem::exists(socket))
                continue;
            if (Start(number) || !installed_)
                return;
        }
    }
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
    bool Start(int number) {
        const std::string display = ":" + std::to_string(number);
        const char* args[] = {"Xvfb",        display.c_str(), "-screen", "0",
                              "1280x800x24", "-nolisten",     "tcp",     nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned =
            posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            installed_ = false;
            return false;
        }
        const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(number);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return false;  // it ended: the number was taken after all
            if (Answers(socketPath)) {
                pid_ = pid;
                name_ = display;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return false;
    }

    static bool Answers(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const bool ok =
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }

    pid_t pid_ = -1;
    bool installed_ = true;
    std::string name_;
};

}  // namespace tesl::testing
