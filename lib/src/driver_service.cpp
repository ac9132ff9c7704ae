#include "driver_service.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/debug_trace.h"
#include "platform/last_error.h"
#include "platform/message_box.h"
#include "platform/service_manager.h"
#include "platform/system_files.h"
#include "platform/win32_errors.h"
#include "service_texts.h"

namespace quenta {
namespace {

using platform::ServiceHandle;

void Inform(const char* text) {
    platform::ShowMessageBox(text, texts::kCaption, platform::MessageIcon::Information);
}

void TraceWithError(const char* text) {
    platform::DebugTrace(std::string(text) + std::to_string(platform::GetLastError()));
}

// Builds "<system directory>/Drivers/orvane.sys" in the fixed-size buffer. False when the
// system directory is not available or the whole path would not fit.
bool DriverTargetPath(char (&path)[kSystemPathBufferSize]) {
    const std::uint32_t length = platform::GetSystemDirectory(path, kSystemPathBufferSize);
    if (length == 0 || length >= kSystemPathBufferSize)
        return false;
    const std::size_t suffix = std::strlen(kDriverTargetSuffix);
    if (length + suffix >= kSystemPathBufferSize)
        return false;
    std::memcpy(path + length, kDriverTargetSuffix, suffix + 1);
    return true;
}

// A driver file worth running: a regular file with something in it.
bool IsDriverFile(const char* path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) > 0 &&
           !ec;
}

// Copies the driver into the Drivers folder. True when a driver file was copied.
bool CopyDriverFile() {
    char target[kSystemPathBufferSize] = {};
    if (!DriverTargetPath(target)) {
        platform::DebugTrace(texts::kNoSystemDirectory);
        return false;
    }
    Inform(texts::kCopying);
    // An empty source would copy nothing and replace a working driver with it.
    if (!IsDriverFile(kDriverSourceFile) ||
        !platform::CopyFile(kDriverSourceFile, target, /*failIfExists=*/false)) {
        platform::DebugTrace(texts::kCopyFailed);
        return false;
    }
    return true;
}

platform::ServiceConfig DriverServiceConfig() {
    platform::ServiceConfig config;
    config.name = kServiceName;
    config.displayName = kServiceName;
    config.desiredAccess = platform::kServiceAllAccess;
    config.serviceType = platform::kServiceKernelDriver;
    config.startType = platform::kServiceDemandStart;
    config.errorControl = platform::kServiceErrorNormal;
    config.binaryPath = kServiceBinaryPath;
    return config;
}

// The entry is registered even when the copy failed, so that a file copied by hand later (or
// one left by an earlier installation) is started by the next open; but an installation that
// copied nothing is not reported a success.
void RegisterService(bool driverCopied) {
    const ServiceHandle manager = platform::OpenSCManager(platform::kScManagerAllAccess);
    const ServiceHandle service = platform::CreateService(manager, DriverServiceConfig());
    if (service != platform::kNoServiceHandle) {
        if (driverCopied)
            Inform(texts::kInstalled);
        platform::CloseServiceHandle(service);
    } else if (platform::GetLastError() == platform::kErrorServiceExists) {
        Inform(texts::kAlreadyInstalled);
    } else {
        Inform(texts::kCreateFailed);
    }
    if (manager != platform::kNoServiceHandle)
        platform::CloseServiceHandle(manager);
}

// Opens the service, installing it when it is missing. Null when the procedure has to stop.
ServiceHandle OpenOrInstallService(ServiceHandle manager) {
    int installs = 0;
    for (;;) {
        const ServiceHandle service =
            platform::OpenService(manager, kServiceName, platform::kServiceAllAccess);
        if (service != platform::kNoServiceHandle)
            return service;
        switch (platform::GetLastError()) {
            case platform::kErrorAccessDenied:
                Inform(texts::kNoServiceRights);
                return platform::kNoServiceHandle;
            case platform::kErrorInvalidName:
                Inform(texts::kInvalidServiceName);
                return platform::kNoServiceHandle;
            case platform::kErrorServiceDoesNotExist:
                if (installs == kInstallAttempts) {
                    TraceWithError(texts::kStillNotInstalled);
                    return platform::kNoServiceHandle;
                }
                ++installs;
                Inform(texts::kInstalling);
                InstallDriverService();
                Inform(texts::kDone);
                break;
            default:
                TraceWithError(texts::kServiceUnavailable);
                return platform::kNoServiceHandle;
        }
    }
}

bool StartOpenedService(ServiceHandle service) {
    bool started = true;
    if (platform::StartService(service)) {
        platform::DebugTrace(texts::kStarted);
    } else if (platform::GetLastError() == platform::kErrorServiceAlreadyRunning) {
        Inform(texts::kAlreadyRunning);
    } else {
        platform::ShowMessageBox(texts::kStartFailed, texts::kCaption,
                                 platform::MessageIcon::Question);
        started = false;
    }
    platform::CloseServiceHandle(service);
    return started;
}

}  // namespace

void InstallDriverService() {
    RegisterService(CopyDriverFile());
}

bool StartDriverService() {
    const ServiceHandle manager = platform::OpenSCManager(platform::kScManagerAllAccess);
    if (manager == platform::kNoServiceHandle) {
        if (platform::GetLastError() == platform::kErrorAccessDenied) {
            Inform(texts::kNoManagerRights);
        } else {
            TraceWithError(texts::kManagerUnavailable);
        }
        return false;
    }
    const ServiceHandle service = OpenOrInstallService(manager);
    const bool started = service != platform::kNoServiceHandle && StartOpenedService(service);
    platform::CloseServiceHandle(manager);
    return started;
}

}  // namespace quenta
