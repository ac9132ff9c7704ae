// Runs a function in a forked child under an unprivileged account and returns what it wrote.
#pragma once

#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quenta::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;
inline constexpr int kChildTimeoutMs = 30000;

// The child drops to uid/gid 65534, runs `body` and sends its result back through a pipe.
// Nothing when the child failed to drop its rights or did not answer in time.
inline std::optional<std::string> RunAsNobody(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0) {
            _exit(2);
        }
        const std::string result = body();
        (void)!write(pipeFds[1], result.data(), result.size());
        _exit(0);
    }
    close(pipeFds[1]);
    std::string result;
    bool complete = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) {
            complete = true;
            break;
        }
        result.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    if (!complete)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return result;
}

}  // namespace quenta::testing
