// The built-in service manager: a service database folder (platform::ServiceDatabaseDir(),
// ORVANE_SERVICE_DB) with one entry file per service.
//
// <database>/<NAME>.service, one "Key=Value" per line (names are matched without regard to
// case and stored upper case):
//   Name, DisplayName, Type, StartType, ErrorControl, BinaryPath   as registered
//   Backend    the EC backend the driver daemon runs: "raw" (default) or "sim"
//   Device     the device socket it serves; when absent, platform::DevicePath() of the
//              process that starts the service
//   Scenario   optional scenario file of the simulated EC
// CreateService writes Backend from ORVANE_DRIVER_BACKEND (default "raw") and Scenario from
// ORVANE_DRIVER_SCENARIO when set; an administrator may edit the entry afterwards.
//
// Starting runs "<binary> --foreground --backend B --device D [--scenario S]" detached, output
// appended to <NAME>.log, and waits until the device accepts a connection. A running service
// is recorded in <NAME>.pid (pid and binary); <NAME>.lock serialises starts and stops across
// processes, so of two starters racing, the second sees ERROR_SERVICE_ALREADY_RUNNING.
//
// Access: all-access opens need write access to the folder (root always has it); the entry
// must be writable for an all-access open of a service.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/service_manager.h"

namespace platform {

// How long a start waits for the service's device to answer.
inline constexpr std::chrono::milliseconds kServiceStartTimeout{10000};
// How long a stop waits for the service's process to end before killing it.
inline constexpr std::chrono::milliseconds kServiceStopTimeout{5000};
// How often a starting service's device is tried.
inline constexpr std::chrono::milliseconds kDeviceAnswerPollInterval{20};

class ServiceDatabase final : public ServiceManagerBackend {
  public:
    explicit ServiceDatabase(std::chrono::milliseconds startTimeout = kServiceStartTimeout)
        : startTimeout_(startTimeout) {}

    ServiceHandle OpenSCManager(std::uint32_t desiredAccess) override;
    ServiceHandle OpenService(ServiceHandle manager, const std::string& name,
                              std::uint32_t desiredAccess) override;
    ServiceHandle CreateService(ServiceHandle manager, const ServiceConfig& config) override;
    bool StartService(ServiceHandle service) override;
    bool StopService(ServiceHandle service) override;
    bool CloseServiceHandle(ServiceHandle handle) override;

    void SetStartTimeout(std::chrono::milliseconds timeout);

  private:
    struct OpenHandle {
        bool isManager = false;
        std::string folder;
        std::string name;  // services only, upper case
        std::uint32_t access = 0;
    };
    bool Lookup(ServiceHandle handle, bool wantManager, OpenHandle& out);
    ServiceHandle Issue(OpenHandle handle);

    std::mutex mutex_;
    std::map<ServiceHandle, OpenHandle> handles_;
    ServiceHandle next_ = 1;
    std::chrono::milliseconds startTimeout_;
};

// The process's built-in backend (used whenever no other backend is installed).
ServiceDatabase& BuiltInServiceDatabase();

}  // namespace platform
