// The service-manager layer: how the EC library registers and starts the driver (OpenSCManager,
// OpenService, CreateService, StartService, CloseServiceHandle), plus a stop for operators and
// tests.
//
// Every call returns a null handle or false on failure and sets the last error
// (platform/win32_errors.h), which the library's start procedure tells apart:
//   5    ERROR_ACCESS_DENIED           the user may not write the service database or entry
//   6    ERROR_INVALID_HANDLE          the handle is not open (or of the wrong kind)
//   87   ERROR_INVALID_PARAMETER       a service configuration without a binary path
//   123  ERROR_INVALID_NAME            empty, over-long, or containing a path separator
//   1060 ERROR_SERVICE_DOES_NOT_EXIST  no entry of that name
//   1073 ERROR_SERVICE_EXISTS          CreateService on a registered name
//   1056 ERROR_SERVICE_ALREADY_RUNNING StartService while the service's process runs
//   2    ERROR_FILE_NOT_FOUND          the service's binary is missing
//   1053 ERROR_SERVICE_REQUEST_TIMEOUT its device did not answer within the start time-out
//   1067 ERROR_PROCESS_ABORTED         its process ended before its device answered
//   1065 ERROR_DATABASE_DOES_NOT_EXIST the database folder cannot be made or read
//
// The process-wide backend is the built-in one (service_database.h) unless a test installs a
// fake (platform/testing/fake_service_manager.h).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using ServiceHandle = std::uintptr_t;  // 0: no handle
inline constexpr ServiceHandle kNoServiceHandle = 0;

// Access rights asked for when a handle is opened, one bit each; the all-access values hold
// every right. Asking for more than reading needs write access to the database.
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kScManagerCreateService = 0x0002;
inline constexpr std::uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr std::uint32_t kScManagerAllAccess = 0xF003F;
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServiceAllAccess = 0xF01FF;

inline constexpr std::uint32_t kServiceKernelDriver = 0x00000001;
inline constexpr std::uint32_t kServiceDemandStart = 3;
inline constexpr std::uint32_t kServiceErrorNormal = 1;

struct ServiceConfig {
    std::string name;
    std::string displayName;
    std::uint32_t desiredAccess = kServiceAllAccess;
    std::uint32_t serviceType = kServiceKernelDriver;
    std::uint32_t startType = kServiceDemandStart;
    std::uint32_t errorControl = kServiceErrorNormal;
    // Absolute, or relative to the system root (the parent of platform::SystemDirectory()).
    // Either separator is accepted: the stored default, System32\Drivers\orvane.sys, uses
    // backslashes.
    std::string binaryPath;
};

class ServiceManagerBackend {
  public:
    virtual ~ServiceManagerBackend() = default;
    virtual ServiceHandle OpenSCManager(std::uint32_t desiredAccess) = 0;
    virtual ServiceHandle OpenService(ServiceHandle manager, const std::string& name,
                                      std::uint32_t desiredAccess) = 0;
    virtual ServiceHandle CreateService(ServiceHandle manager, const ServiceConfig& config) = 0;
    virtual bool StartService(ServiceHandle service) = 0;
    virtual bool StopService(ServiceHandle service) = 0;
    virtual bool CloseServiceHandle(ServiceHandle handle) = 0;
};

ServiceHandle OpenSCManager(std::uint32_t desiredAccess);
ServiceHandle OpenService(ServiceHandle manager, const std::string& name,
                          std::uint32_t desiredAccess);
ServiceHandle CreateService(ServiceHandle manager, const ServiceConfig& config);
bool StartService(ServiceHandle service);
bool StopService(ServiceHandle service);
bool CloseServiceHandle(ServiceHandle handle);

// Installs a backend for the whole process (nullptr restores the built-in one) and returns the
// previous one (nullptr when it was the built-in one). The caller keeps ownership.
ServiceManagerBackend* SetServiceManagerBackend(ServiceManagerBackend* backend);

}  // namespace platform
