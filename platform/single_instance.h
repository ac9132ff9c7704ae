// One Tesl per user: a lock that a second start finds taken, and a socket through which it
// asks the running instance to show its window.
//
//   $XDG_RUNTIME_DIR/tesl.lock   held with flock() by the running instance for its whole life,
//                                holding "<pid> <desktop|headless>"; the kernel drops the lock
//                                when the process ends, however it ends, so a crashed
//                                instance never blocks the next start
//   $XDG_RUNTIME_DIR/tesl.sock   where a running desktop instance takes requests from a second
//                                start ("show": show and raise the main window)
//
// The desktop program and the headless runner take the same lock, so only one of them runs
// per user. The runtime folder is made (0700) when missing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace platform {

enum class InstanceMode { Desktop, Headless };

struct OtherInstance {
    pid_t pid = 0;  // 0 when it could not be read
    std::optional<InstanceMode> mode;
};

class SingleInstance {
  public:
    enum class Result {
        Acquired,     // this process is the one instance
        HeldByOther,  // another instance runs: see Holder()
        Failed,       // no lock could be made (see Error()); the caller decides
    };

    // `runtimeDir` defaults to RuntimeDir(); `name` is the base of the two file names.
    explicit SingleInstance(std::string runtimeDir = std::string(), std::string name = "tesl");
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Result Acquire(InstanceMode mode);
    // After HeldByOther: the running instance as its lock file names it.
    const OtherInstance& Holder() const { return holder_; }
    const std::string& Error() const { return error_; }
    const std::string& LockPath() const { return lockPath_; }

    // The one instance: starts taking requests. Returns the listening descriptor (readable when
    // a request waits), -1 on failure.
    int Listen();
    // The one instance, when Listen()'s descriptor is readable: accepts one request from a
    // process of this user, answers it with `answer` and returns its text (without the line
    // end). Nothing when no request was waiting or it was not complete within a short bound.
    std::optional<std::string> TakeRequest(const std::string& answer = "ok");

    // A second start: sends a request to the running instance and returns its answer. Keeps
    // trying to connect while the running instance is still starting, up to `wait`.
    std::optional<std::string> SendRequest(const std::string& request,
                                           std::chrono::milliseconds wait);

  private:
    bool ReadHolder();
    std::string runtimeProblem_;  // why there is no runtime folder; declared first, set first
    std::string runtimeDir_;
    std::string lockPath_;
    std::string socketPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    bool ownsSocketFile_ = false;
    OtherInstance holder_;
    std::string error_;
};

const char* InstanceModeName(InstanceMode mode);

}  // namespace platform
