// The real daemon on the simulated EC for the core's end-to-end tests, with every folder the
// library may touch pointed into the daemon's temporary folder.
#pragma once

#include <stdlib.h>

#include <chrono>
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

    orvane::testing::SimDaemon& Daemon() { return daemon_; }
    bool Running() const { return daemon_.Running(); }
    std::string Control(const std::string& command) const { return daemon_.Control(command); }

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
