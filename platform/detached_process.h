// Processes that outlive their starter: how the service manager runs a service's binary.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace platform {

struct LaunchResult {
    pid_t pid = -1;  // the detached process, when launched
    int error = 0;   // errno of a failed fork or exec, 0 on success
};

// Runs argv[0] with the given arguments in a new session, reparented away from the caller (so
// it is never the caller's zombie), with standard input from /dev/null and its output appended
// to `logPath` (or /dev/null when empty). No descriptor of the caller leaks into it. Returns
// once the exec has happened or failed.
LaunchResult LaunchDetached(const std::vector<std::string>& argv, const std::string& logPath);

// True while `pid` is a live (not zombie) process whose argv[0] is `program`.
bool IsProcessRunning(pid_t pid, const std::string& program);
// The same for a process this program just launched: right after its exec it has no
// arguments yet for a moment (the kernel sets them up after the old image is gone), which
// counts as running too.
bool IsLaunchedProcessRunning(pid_t pid, const std::string& program);

// Asks the process to end (SIGTERM), waits up to `grace` for it, then kills it.
void TerminateProcess(pid_t pid, const std::string& program, std::chrono::milliseconds grace);

}  // namespace platform
