// EcAccess over the exports of libquenta.so. The handle, once open, heals itself when the
// driver is restarted (the library connects again on the next call). When the first open
// found no device (Tesl started before its driver), the reads keep trying quietly: at most one
// attempt per reopen interval, and only once the device answers, so the library's service
// start and its message boxes run only at the first open.
#pragma once

#include <chrono>
#include <functional>

#include "lib/cxx/quenta_handle.h"
#include "manager/core/ec_access.h"

namespace tesl {

inline constexpr std::chrono::milliseconds kQuietReopenInterval{2000};

class QuentaEcAccess final : public EcAccess {
  public:
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
    explicit QuentaEcAccess(std::chrono::milliseconds reopenInterval = kQuietReopenInterval,
                            SteadyNow now = std::chrono::steady_clock::now);

    bool Open() override;
    bool ReadByte(std::uint16_t address, std::uint8_t& data) override;
    // One list-read request per QUENTA_READ_BYTES_MAX addresses (the library falls back to
    // single reads on a driver without it).
    void ReadBytes(std::span<const std::uint16_t> addresses, std::span<ByteRead> out) override;
    bool GetVersions(std::string& driverVersion, std::string& libraryVersion) override;
    bool Reachable() const override { return reachable_; }

    // Number of ReadByte calls and of list reads issued so far (one EC request each, unless the
    // driver lacks the list read).
    std::uint64_t ReadsIssued() const { return readsIssued_; }
    std::uint64_t ListReadsIssued() const { return listReadsIssued_; }
    bool HasHandle() const { return handle_.IsOpen(); }

  private:
    bool HandleReady();
    bool Failed(const quenta::Result& result);

    const std::chrono::milliseconds reopenInterval_;
    const SteadyNow now_;
    quenta::Handle handle_;
    std::chrono::steady_clock::time_point lastOpenAttempt_{};
    bool reachable_ = true;
    std::uint64_t readsIssued_ = 0;
    std::uint64_t listReadsIssued_ = 0;
};

// True for the library's last-error values that say the driver was not reached at all (the
// shared classification, quenta::DriverUnreachable).
inline bool DriverUnreachable(std::uint32_t lastError) {
    return quenta::DriverUnreachable(lastError);
}

}  // namespace tesl
