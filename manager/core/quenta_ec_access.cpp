#include "manager/core/quenta_ec_access.h"

#include <cstring>

#include "platform/device_call.h"
#include "platform/win32_errors.h"

namespace tesl {
namespace {

constexpr std::size_t kVersionBufferBytes = 10;

std::string TextOf(const char (&buffer)[kVersionBufferBytes]) {
    return std::string(buffer, strnlen(buffer, kVersionBufferBytes));
}

}  // namespace

bool DriverUnreachable(std::uint32_t lastError) {
    switch (lastError) {
        case platform::kErrorFileNotFound:
        case platform::kErrorAccessDenied:
        case platform::kErrorInvalidHandle:
        case platform::kErrorSemTimeout:
        case platform::kErrorBrokenPipe:
        case platform::kErrorInvalidData:
            return true;
        default:
            return false;
    }
}

QuentaEcAccess::QuentaEcAccess(std::chrono::milliseconds reopenInterval, SteadyNow now)
    : reopenInterval_(reopenInterval), now_(std::move(now)) {}

// The library's handle heals after a broken connection, so an open handle is kept: opening
// again would leave the old connection open in the driver for the rest of the program.
bool QuentaEcAccess::Open() {
    if (handle_ != nullptr)
        return true;
    lastOpenAttempt_ = now_();
    handle_ = Quenta_Open();
    reachable_ = handle_ != nullptr;
    return reachable_;
}

// Without a handle: a quiet probe of the device once per interval, and the library's open
// only when the device answers, so it opens at its first attempt without any message.
bool QuentaEcAccess::HandleReady() {
    if (handle_ != nullptr)
        return true;
    const auto now = now_();
    if (now - lastOpenAttempt_ < reopenInterval_)
        return false;
    lastOpenAttempt_ = now;
    if (!platform::DeviceAnswers())
        return false;
    handle_ = Quenta_Open();
    return handle_ != nullptr;
}

bool QuentaEcAccess::Failed() {
    reachable_ = handle_ != nullptr && !DriverUnreachable(Quenta_GetLastError());
    return false;
}

bool QuentaEcAccess::ReadByte(std::uint16_t address, std::uint8_t& data) {
    ++readsIssued_;
    if (!HandleReady()) {
        reachable_ = false;
        return false;
    }
    EcByteRecord record{static_cast<std::uint8_t>(address >> 8),
                        static_cast<std::uint8_t>(address & 0xFF), 0};
    if (::ReadByte(handle_, &record) == 0)
        return Failed();
    reachable_ = true;
    data = record.Data;
    return true;
}

bool QuentaEcAccess::GetVersions(std::string& driverVersion, std::string& libraryVersion) {
    if (!HandleReady()) {
        reachable_ = false;
        return false;
    }
    char driver[kVersionBufferBytes] = {};
    char library[kVersionBufferBytes] = {};
    if (GetECDriverDllVersion(handle_, driver, library) == 0)
        return Failed();
    reachable_ = true;
    driverVersion = TextOf(driver);
    libraryVersion = TextOf(library);
    return true;
}

}  // namespace tesl
