// EcAccess over the real exports of libquenta.so, through the shared quenta::Handle.
#pragma once

#include <mutex>

#include "lib/cxx/quenta_handle.h"
#include "tools/diag/core/ec_access.h"

namespace pelmot {

class QuentaEcAccess final : public EcAccess {
  public:
    bool Open() override;
    void Close() override;
    bool ReadByte(EcByteRecord& record) override;
    bool WriteByte(EcByteRecord& record) override;
    bool GetVersions(char* driverVersion, char* libraryVersion) override;
    bool GetSysPowerInfo(SysPowerInfo& info) override;
    bool GetFunDevInfo(FunDevInfo& info) override;
    bool GetHwMonitorInfo(HWMonitorInfo& info) override;
    std::uint32_t LastError() const override;

  private:
    // The dialog thread and the monitor worker share the handle: no call may use it while
    // another thread opens or closes it.
    std::mutex callLock_;
    quenta::Handle handle_;
};

}  // namespace pelmot
