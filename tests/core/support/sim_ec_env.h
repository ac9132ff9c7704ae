// The real daemon on the simulated EC for the core's end-to-end tests, with every folder the
// library may touch pointed into the daemon's temporary folder. A driver that the library
// starts there on its own (a program that finds the device missing registers and starts the
// service) is stopped with the environment.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/testing/message_box_recorder.h"
#include "tests/driver/support/sim_daemon.h"

namespace tesl::testing {

class SimEcEnvironment {
  public:
    explicit SimEcEnvironment(
        const std::string& scenarioText,
        orvane::testing::DriverBuild build = orvane::testing::DriverBuild::X64)
        : daemon_(Options(scenarioText, build)) {
        if (!daemon_.Running())
            return;
        setenv("ORVANE_DEVICE", daemon_.DevicePath().c_str(), 1);
        setenv("ORVANE_SERVICE_DB", (daemon_.Folder() + "/services").c_str(), 1);
        setenv("ORVANE_SYSTEM_DIR", (daemon_.Folder() + "/System32").c_str(), 1);
        WaitForControlChannel();
    }

    ~SimEcEnvironment() { StopLibraryDriver(); }
    SimEcEnvironment(const SimEcEnvironment&) = delete;
    SimEcEnvironment& operator=(const SimEcEnvironment&) = delete;

    orvane::testing::SimDaemon& Daemon() { return daemon_; }
    bool Running() const { return daemon_.Running(); }
    std::string Control(const std::string& command) const { return daemon_.Control(command); }

    // Stops the driver service that the library started from this environment's folders, as
    // its run record names it (pid and program, `services/ORVANE.pid`): SIGTERM, then SIGKILL
    // when it has not ended within 10 s. True when none runs any more.
    bool StopLibraryDriver() const {
        if (daemon_.Folder().empty())
            return true;
        std::ifstream record(daemon_.Folder() + "/services/ORVANE.pid");
        pid_t pid = -1;
        std::string program;
        if (!(record >> pid) || pid <= 0 || !std::getline(record.ignore(1), program))
            return true;
        const auto runs = [pid, &program] {
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            std::string argv0;
            std::getline(cmdline, argv0, '\0');
            return argv0 == program;  // a process that ended (a zombie too) has none
        };
        if (!runs())
            return true;
        kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (runs() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!runs())
            return true;
        kill(pid, SIGKILL);
        return false;
    }

    // The device answers first; the control channel may come up a moment later.
  private:
    bool WaitForControlChannel() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (daemon_.Control("ping").rfind("ok", 0) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static orvane::testing::SimDaemonOptions Options(const std::string& scenarioText,
                                                     orvane::testing::DriverBuild build) {
        orvane::testing::SimDaemonOptions options;
        options.build = build;
        options.scenarioText = scenarioText;
        return options;
    }
    platform::testing::MessageBoxRecorder boxes_;
    orvane::testing::SimDaemon daemon_;
};

}  // namespace tesl::testing
