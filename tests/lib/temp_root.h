// A temporary machine root for tests of the library: system folder, service database and
// device socket all inside one fresh folder, pointed at by the environment, with the current
// directory moved into a work folder. Everything goes away (a started service included) with
// the object.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/service_manager.h"

namespace quenta::testing {

class TempRoot {
  public:
    TempRoot() {
        char pattern[] = "/tmp/quenta-root-XXXXXX";
        root_ = mkdtemp(pattern);
        std::filesystem::create_directories(WorkDir());
        setenv("ORVANE_SYSTEM_DIR", SystemDir().c_str(), 1);
        setenv("ORVANE_SERVICE_DB", ServiceDb().c_str(), 1);
        // This machine has no EC ports: a service registered here runs the simulated EC.
        setenv("ORVANE_DRIVER_BACKEND", "sim", 1);
        setenv("ORVANE_DEVICE", DevicePath().c_str(), 1);
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(WorkDir());
    }
    ~TempRoot() {
        StopDriverService();
        std::error_code ignored;
        std::filesystem::current_path(previousDir_, ignored);
        std::filesystem::remove_all(root_, ignored);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    std::string Root() const { return root_; }
    std::string SystemDir() const { return root_ + "/System32"; }
    std::string DriverFile() const { return SystemDir() + "/Drivers/orvane.sys"; }
    std::string ServiceDb() const { return root_ + "/services"; }
    std::string DevicePath() const { return root_ + "/ORVANE"; }
    std::string WorkDir() const { return root_ + "/work"; }

    // Puts a driver binary into the work folder as "orvane.sys".
    void PlaceDriverInWorkDir(const std::string& binary) const {
        std::filesystem::copy_file(binary, WorkDir() + "/orvane.sys",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Stops the service of this root if it runs (through the real service manager).
    static void StopDriverService() {
        auto* previous = platform::SetServiceManagerBackend(nullptr);
        const auto manager = platform::OpenSCManager(platform::kScManagerAllAccess);
        if (manager != platform::kNoServiceHandle) {
            const auto service =
                platform::OpenService(manager, "ORVANE", platform::kServiceAllAccess);
            if (service != platform::kNoServiceHandle) {
                platform::StopService(service);
                platform::CloseServiceHandle(service);
            }
            platform::CloseServiceHandle(manager);
        }
        platform::SetServiceManagerBackend(previous);
    }

  private:
    std::string root_;
    std::filesystem::path previousDir_;
};

}  // namespace quenta::testing
