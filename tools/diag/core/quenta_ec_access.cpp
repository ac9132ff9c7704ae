#include "tools/diag/core/quenta_ec_access.h"

namespace pelmot {

QuentaEcAccess::~QuentaEcAccess() {
    Close();
}

bool QuentaEcAccess::Open() {
    std::lock_guard lock(callLock_);
    if (handle_ == nullptr)
        handle_ = Quenta_Open();
    return handle_ != nullptr;
}

void QuentaEcAccess::Close() {
    std::lock_guard lock(callLock_);
    if (handle_ == nullptr)
        return;
    Quenta_Close(handle_);
    handle_ = nullptr;
}

bool QuentaEcAccess::ReadByte(EcByteRecord& record) {
    std::lock_guard lock(callLock_);
    return ::ReadByte(handle_, &record) != 0;
}

bool QuentaEcAccess::WriteByte(EcByteRecord& record) {
    std::lock_guard lock(callLock_);
    return ::WriteByte(handle_, &record) != 0;
}

bool QuentaEcAccess::GetVersions(char* driverVersion, char* libraryVersion) {
    std::lock_guard lock(callLock_);
    return GetECDriverDllVersion(handle_, driverVersion, libraryVersion) != 0;
}

bool QuentaEcAccess::GetSysPowerInfo(SysPowerInfo& info) {
    std::lock_guard lock(callLock_);
    return GetECSysPowerInfo(handle_, &info) != 0;
}

bool QuentaEcAccess::GetFunDevInfo(FunDevInfo& info) {
    std::lock_guard lock(callLock_);
    return GetECFunDevInfo(handle_, &info) != 0;
}

bool QuentaEcAccess::GetHwMonitorInfo(HWMonitorInfo& info) {
    std::lock_guard lock(callLock_);
    return GetECHWMonitorInfo(handle_, &info) != 0;
}

std::uint32_t QuentaEcAccess::LastError() const {
    return Quenta_GetLastError();
}

}  // namespace pelmot
