// The exports of libquenta.so: one device call per export. The handle heals itself when the
// driver was restarted (platform/device_call.h); what may be sent twice is said here, per
// export: everything but the write only reads.
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_set>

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

// Handles whose driver answered the list read as a code it does not serve: their lists run
// as single reads from then on. A closed handle is forgotten (its number may come back).
class SingleReadHandles {
  public:
    bool Contains(QuentaHandle handle) {
        std::lock_guard lock(mutex_);
        return handles_.contains(handle);
    }
    void Add(QuentaHandle handle) {
        std::lock_guard lock(mutex_);
        handles_.insert(handle);
    }
    void Forget(QuentaHandle handle) {
        std::lock_guard lock(mutex_);
        handles_.erase(handle);
    }

  private:
    std::mutex mutex_;
    std::unordered_set<QuentaHandle> handles_;
};

SingleReadHandles& SingleReaders() {
    static SingleReadHandles* handles = new SingleReadHandles;  // outlives every caller's statics
    return *handles;
}

using ReadStatuses = std::array<std::uint8_t, QUENTA_READ_BYTES_MAX>;

// The list as one request. False when the call failed (the last error says why); a driver
// without the list read fails it with ERROR_INVALID_PARAMETER, the list itself being valid.
bool ReadListAtOnce(QuentaHandle handle, const uint16_t* addresses, std::uint32_t count,
                    ReadStatuses& values, ReadStatuses& statuses) {
    std::array<std::uint8_t, 2 * QUENTA_READ_BYTES_MAX> request{};
    for (std::uint32_t i = 0; i < count; ++i) {
        request[2 * i] = static_cast<std::uint8_t>(addresses[i] >> 8);
        request[2 * i + 1] = static_cast<std::uint8_t>(addresses[i] & 0xFF);
    }
    std::array<std::uint8_t, 2 * QUENTA_READ_BYTES_MAX> reply{};
    std::uint32_t returned = 0;
    if (!platform::DeviceIoControl(ToDevice(handle), wire::kIoctlEcReadBytes, request.data(),
                                   2 * count, reply.data(), 2 * count, &returned, kReadsOnly)) {
        return false;
    }
    if (returned != 2 * count) {
        platform::SetLastError(platform::kErrorInvalidData);
        return false;
    }
    bool failedBefore = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t status = reply[2 * i];
        const bool consistent = failedBefore
                                    ? status == wire::kReadNotRun
                                    : status == wire::kReadOk || status == wire::kReadFailed;
        if (!consistent) {
            platform::SetLastError(platform::kErrorInvalidData);
            return false;
        }
        failedBefore = failedBefore || status != wire::kReadOk;
        statuses[i] = status;
        values[i] = status == wire::kReadOk ? reply[2 * i + 1] : 0;
    }
    return true;
}

// The list as single reads, with the list read's results: it stops at the first read the EC
// did not answer. False when a read failed for any other reason (the driver, not the EC).
bool ReadListOneByOne(QuentaHandle handle, const uint16_t* addresses, std::uint32_t count,
                      ReadStatuses& values, ReadStatuses& statuses) {
    std::uint32_t i = 0;
    for (; i < count; ++i) {
        EcByteRecord record{static_cast<std::uint8_t>(addresses[i] >> 8),
                            static_cast<std::uint8_t>(addresses[i] & 0xFF), 0};
        EcByteRecord answer = record;
        std::uint32_t returned = 0;
        if (platform::DeviceIoControl(ToDevice(handle), wire::kIoctlEcReadByte, &record,
                                      sizeof record, &answer, sizeof answer, &returned,
                                      kReadsOnly)) {
            statuses[i] = wire::kReadOk;
            values[i] = answer.Data;
            continue;
        }
        if (platform::GetLastError() != platform::kErrorGenFailure)
            return false;
        statuses[i] = wire::kReadFailed;
        values[i] = 0;
        break;
    }
    for (++i; i < count; ++i) {
        statuses[i] = wire::kReadNotRun;
        values[i] = 0;
    }
    return true;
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
    SingleReaders().Forget(handle);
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

int32_t Quenta_ReadBytes(QuentaHandle handle, const uint16_t* addresses, uint32_t count,
                         uint8_t* values, uint8_t* statuses) {
    if (HandleIsInvalid(handle))
        return Fail(platform::kErrorInvalidHandle);
    if (addresses == nullptr || values == nullptr || statuses == nullptr)
        return Fail(platform::kErrorInvalidUserBuffer);
    if (count == 0 || count > QUENTA_READ_BYTES_MAX)
        return Fail(platform::kErrorInvalidParameter);
    ReadStatuses read{};
    ReadStatuses said{};
    bool ran = false;
    if (!SingleReaders().Contains(handle)) {
        ran = ReadListAtOnce(handle, addresses, count, read, said);
        if (!ran) {
            if (platform::GetLastError() != platform::kErrorInvalidParameter)
                return 0;
            SingleReaders().Add(handle);
        }
    }
    if (!ran && !ReadListOneByOne(handle, addresses, count, read, said))
        return 0;
    std::memcpy(values, read.data(), count);
    std::memcpy(statuses, said.data(), count);
    return 1;
}

uint32_t Quenta_GetLastError(void) {
    return platform::GetLastError();
}

}  // extern "C"
