// The exports of libquenta.so: one device call per export. The handle heals itself when the
// driver was restarted (platform/device_call.h); what may be sent twice is said here, per
// export: everything but the write only reads.
#include <cstring>

#include "driver_service.h"
#include "orvane_wire.h"
#include "platform/debug_trace.h"
#include "platform/device_call.h"
#include "platform/last_error.h"
#include "platform/win32_errors.h"
#include "quenta.h"
#include "service_texts.h"

namespace {

namespace wire = orvane::wire;

constexpr char kLibraryVersion[] = "V1.2";
// The driver's version buffer as announced to the driver; it writes "V1.x" and a zero.
constexpr std::uint32_t kDriverVersionLength = 10;

constexpr auto kReadsOnly = platform::ResendPolicy::OnceIfOnlyReading;

platform::DeviceHandle ToDevice(QuentaHandle handle) {
    return reinterpret_cast<platform::DeviceHandle>(handle);
}

int32_t Fail(std::uint32_t code) {
    platform::SetLastError(code);
    return 0;
}

// The checks every export with a handle makes, in this order, before any device call.
bool HandleIsInvalid(QuentaHandle handle) {
    return handle == QUENTA_INVALID_HANDLE;
}

platform::DeviceHandle OpenDeviceOrInvalid() {
    return platform::OpenDevice();
}

// Sends the caller's block and copies the driver's answer back only when the call succeeds,
// so a failed call leaves the caller's bytes as they were.
template <typename Block>
int32_t ExchangeBlock(QuentaHandle handle, std::uint32_t controlCode, Block* block) {
    if (HandleIsInvalid(handle))
        return Fail(platform::kErrorInvalidHandle);
    if (block == nullptr)
        return Fail(platform::kErrorInvalidUserBuffer);
    Block answer;
    std::memcpy(&answer, block, sizeof answer);
    std::uint32_t returned = 0;
    if (!platform::DeviceIoControl(ToDevice(handle), controlCode, block, sizeof(Block), &answer,
                                   sizeof(Block), &returned, kReadsOnly)) {
        return 0;
    }
    std::memcpy(block, &answer, sizeof answer);
    return 1;
}

}  // namespace

extern "C" {

QuentaHandle Quenta_Open(void) {
    platform::DebugTrace(quenta::texts::kOpening);
    platform::DeviceHandle device = OpenDeviceOrInvalid();
    if (device != platform::kInvalidDeviceHandle)
        return reinterpret_cast<QuentaHandle>(device);
    quenta::StartDriverService();
    device = OpenDeviceOrInvalid();
    if (device != platform::kInvalidDeviceHandle)
        return reinterpret_cast<QuentaHandle>(device);
    platform::DebugTrace(quenta::texts::kOpenFailed);
    return nullptr;
}

int32_t Quenta_Close(QuentaHandle handle) {
    return platform::CloseDevice(ToDevice(handle)) ? 1 : 0;
}

int32_t ReadByte(QuentaHandle handle, EcByteRecord* record) {
    return ExchangeBlock(handle, wire::kIoctlEcReadByte, record);
}

int32_t WriteByte(QuentaHandle handle, EcByteRecord* record) {
    if (HandleIsInvalid(handle))
        return Fail(platform::kErrorInvalidHandle);
    if (record == nullptr)
        return Fail(platform::kErrorInvalidUserBuffer);
    // Never sent twice: a write the driver may have run is reported failed instead.
    return platform::DeviceIoControl(ToDevice(handle), wire::kIoctlEcWriteByte, record,
                                     sizeof(EcByteRecord), nullptr, 0, nullptr,
                                     platform::ResendPolicy::Never)
               ? 1
               : 0;
}

int32_t GetECDriverDllVersion(QuentaHandle handle, char* driverVersion, char* libraryVersion) {
    if (HandleIsInvalid(handle))
        return Fail(platform::kErrorInvalidHandle);
    if (driverVersion == nullptr || libraryVersion == nullptr) {
        return Fail(platform::kErrorInvalidUserBuffer);
    }
    std::memcpy(libraryVersion, kLibraryVersion, sizeof kLibraryVersion);
    std::uint32_t returned = 0;
    return platform::DeviceIoControl(ToDevice(handle), wire::kIoctlEcGetVersion, nullptr, 0,
                                     driverVersion, kDriverVersionLength, &returned, kReadsOnly)
               ? 1
               : 0;
}

int32_t GetECSysPowerInfo(QuentaHandle handle, SysPowerInfo* info) {
    return ExchangeBlock(handle, wire::kIoctlEcSysPowerInfo, info);
}

int32_t GetECFunDevInfo(QuentaHandle handle, FunDevInfo* info) {
    return ExchangeBlock(handle, wire::kIoctlEcFunDevInfo, info);
}

int32_t GetECHWMonitorInfo(QuentaHandle handle, HWMonitorInfo* info) {
    return ExchangeBlock(handle, wire::kIoctlEcHwMonitorInfo, info);
}

uint32_t Quenta_GetLastError(void) {
    return platform::GetLastError();
}

}  // extern "C"
