// EcAccess over the exports of libquenta.so. The handle is opened once and, like the device
// handle of any Quenta client, lives until the process ends.
#pragma once

#include "lib/include/quenta.h"
#include "manager/core/ec_access.h"

namespace tesl {

class QuentaEcAccess final : public EcAccess {
  public:
    bool Open() override;
    bool ReadByte(std::uint16_t address, std::uint8_t& data) override;
    bool GetVersions(std::string& driverVersion, std::string& libraryVersion) override;

    // Number of ReadByte calls issued so far (one EC request each).
    std::uint64_t ReadsIssued() const { return readsIssued_; }

  private:
    QuentaHandle handle_ = nullptr;
    std::uint64_t readsIssued_ = 0;
};

}  // namespace tesl
