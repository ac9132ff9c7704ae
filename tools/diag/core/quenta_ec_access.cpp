/*
 * Passes each EcAccess call on to the shared handle and reduces its status to a bool. Every method
 * that touches the handle holds callLock_ for the whole call, so calls from the dialog and the
 * monitor worker run one after another, and a slow one delays the other thread.
 */
#include "tools/diag/core/quenta_ec_access.h"

namespace pelmot {

bool QuentaEcAccess::Open() {
    std::lock_guard lock(callLock_);
    // An open handle is kept, so a repeated Open succeeds without opening the device again.
    if (!handle_.IsOpen())
        handle_ = quenta::Handle::Open();
    return handle_.IsOpen();
}

void QuentaEcAccess::Close() {
    std::lock_guard lock(callLock_);
    handle_.Close();
}

bool QuentaEcAccess::ReadByte(EcByteRecord& record) {
    std::lock_guard lock(callLock_);
    return handle_.ReadByte(record).Ok();
}

bool QuentaEcAccess::WriteByte(EcByteRecord& record) {
    std::lock_guard lock(callLock_);
    return handle_.WriteByte(record).Ok();
}

bool QuentaEcAccess::GetVersions(char* driverVersion, char* libraryVersion) {
    std::lock_guard lock(callLock_);
    return handle_.GetVersions(driverVersion, libraryVersion).Ok();
}

bool QuentaEcAccess::GetSysPowerInfo(SysPowerInfo& info) {
    std::lock_guard lock(callLock_);
    return handle_.GetSysPowerInfo(info).Ok();
}

bool QuentaEcAccess::GetFunDevInfo(FunDevInfo& info) {
    std::lock_guard lock(callLock_);
    return handle_.GetFunDevInfo(info).Ok();
}

bool QuentaEcAccess::GetHwMonitorInfo(HWMonitorInfo& info) {
    std::lock_guard lock(callLock_);
    return handle_.GetHwMonitorInfo(info).Ok();
}

// Asks the library rather than the handle, so it takes no lock; call it straight after the failed
// call.
std::uint32_t QuentaEcAccess::LastError() const {
    return quenta::LastError();
}

}  // namespace pelmot
