// The real daemon on the simulated EC for the core's end-to-end tests, with every folder the
// library may touch pointed into the daemon's temporary folder.
#pragma once

#include <stdlib.h>

#include <string>

#include "platform/testing/message_box_recorder.h"
#include "tests/driver/support/sim_daemon.h"

namespace tesl::testing {

class SimEcEnvironment {
  public:
    explicit SimEcEnvironment(const std::string& scenarioText) : daemon_(Options(scenarioText)) {
        if (!daemon_.Running())
            return;
        setenv("ORVANE_DEVICE", daemon_.DevicePath().c_str(), 1);
        setenv("ORVANE_SERVICE_DB", (daemon_.Folder() + "/services").c_str(), 1);
        setenv("ORVANE_SYSTEM_DIR", (daemon_.Folder() + "/System32").c_str(), 1);
    }

    orvane::testing::SimDaemon& Daemon() { return daemon_; }
    bool Running() const { return daemon_.Running(); }
    std::string Control(const std::string& command) const { return daemon_.Control(command); }

  private:
    static orvane::testing::SimDaemonOptions Options(const std::string& scenarioText) {
        orvane::testing::SimDaemonOptions options;
        options.scenarioText = scenarioText;
        return options;
    }
    platform::testing::MessageBoxRecorder boxes_;
    orvane::testing::SimDaemon daemon_;
};

}  // namespace tesl::testing
