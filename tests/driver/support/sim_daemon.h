// Test helper: the real orvane.sys daemon on the simulated EC, in a fresh temporary folder.
//
//   orvane::testing::SimDaemon daemon(orvane::testing::DriverBuild::X64,
//                                     orvane::testing::SimDaemon::ScenarioPath("demo-discharge.scn"));
//   ASSERT_TRUE(daemon.Running()) << daemon.Error();
//   setenv("ORVANE_DEVICE", daemon.DevicePath().c_str(), 1);
//   daemon.Control("set 0x0010 0x03");   // "ok" or "error ..."
//
// The daemon runs in the foreground as a child process; the constructor returns once its
// device answers (bounded wait) and the destructor stops it with SIGTERM and removes the folder.
#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvane::testing {

enum class DriverBuild {
    X64,  // counted waits, "V1.4", marked writes
    X86,  // timed waits, "V1.2", unmarked writes
};

inline void PrintTo(DriverBuild build, std::ostream* os) {
    *os << (build == DriverBuild::X64 ? "x64" : "x86");
}

struct SimDaemonOptions {
    DriverBuild build = DriverBuild::X64;
    std::string scenarioFile;            // path of a scenario file, or empty
    std::string scenarioText;            // scenario commands written to a file in the folder
    std::vector<std::string> extraArgs;  // more command-line arguments
    std::string binary;                  // another daemon to run; empty: this build's
};

class SimDaemon {
  public:
    explicit SimDaemon(DriverBuild build = DriverBuild::X64, std::string scenarioFile = {});
    explicit SimDaemon(const SimDaemonOptions& options);
    ~SimDaemon();
    SimDaemon(const SimDaemon&) = delete;
    SimDaemon& operator=(const SimDaemon&) = delete;

    bool Running() const { return pid_ > 0; }
    const std::string& Error() const { return error_; }
    const std::string& DevicePath() const { return devicePath_; }
    const std::string& ControlPath() const { return controlPath_; }
    const std::string& Folder() const { return folder_; }
    pid_t Pid() const { return pid_; }

    // Sends one control command and returns the reply line ("ok ..." or "error ...").
    std::string Control(const std::string& command) const;
    // SIGTERM, then a bounded wait. True when the daemon exited with status 0.
    bool Stop();
    // The daemon's standard error so far.
    std::string Log() const;

    // Stops the daemon and starts a new one on the same sockets, as a package upgrade or a
    // service restart does; with `scenarioText` the new EC starts from that scenario instead.
    // True once the new daemon answers.
    bool Restart(const std::string& scenarioText = {});
    // For a daemon stopped with SIGSTOP: moves its sockets aside and starts a new daemon on
    // the paths, so that clients connected to the stalled one keep their connections while
    // new ones reach the new daemon. Returns the stalled daemon's pid, which the caller now
    // owns (kill and reap it); Running() tells whether the new daemon answers.
    pid_t StartBesideStalled(const std::string& scenarioText = {});

    static std::string ScenarioPath(const std::string& fileName);
    static std::string DaemonBinary(DriverBuild build);

  private:
    void Start(const SimDaemonOptions& options);
    void Launch();
    bool WaitUntilAnswering();

    SimDaemonOptions options_;
    std::string folder_;
    std::string devicePath_;
    std::string controlPath_;
    std::string error_;
    pid_t pid_ = -1;
};

}  // namespace orvane::testing
