#include "manager/core/quenta_ec_access.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/device_call.h"

namespace tesl {

QuentaEcAccess::QuentaEcAccess(std::chrono::milliseconds reopenInterval, SteadyNow now)
    : reopenInterval_(reopenInterval), now_(std::move(now)) {}

// The library's handle heals after a broken connection, so an open handle is kept: opening
// again would leave the old connection open in the driver for the rest of the program.
bool QuentaEcAccess::Open() {
    if (handle_.IsOpen())
        return true;
    lastOpenAttempt_ = now_();
    handle_ = quenta::Handle::Open();
    reachable_ = handle_.IsOpen();
    return reachable_;
}

// Without a handle: a quiet probe of the device once per interval, and the library's open
// only when the device answers, so it opens at its first attempt without any message.
bool QuentaEcAccess::HandleReady() {
    if (handle_.IsOpen())
        return true;
    const auto now = now_();
    if (now - lastOpenAttempt_ < reopenInterval_)
        return false;
    lastOpenAttempt_ = now;
    if (!platform::DeviceAnswers())
        return false;
    handle_ = quenta::Handle::Open();
    return handle_.IsOpen();
}

bool QuentaEcAccess::Failed(const quenta::Result& result) {
    reachable_ = handle_.IsOpen() && !result.DriverUnreachable();
    return false;
}

bool QuentaEcAccess::ReadByte(std::uint16_t address, std::uint8_t& data) {
    ++readsIssued_;
    if (!HandleReady()) {
        reachable_ = false;
        return false;
    }
    const quenta::Result result = handle_.ReadByte(address, data);
    if (!result)
        return Failed(result);
    reachable_ = true;
    return true;
}

void QuentaEcAccess::ReadBytes(std::span<const std::uint16_t> addresses, std::span<ByteRead> out) {
    // Not run, unless a list below says otherwise; a list ends at its first failed read.
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(addresses.size()), ByteRead{});
    if (addresses.empty())
        return;
    if (!HandleReady()) {
        reachable_ = false;
        out[0] = {ListRead::Failed, 0};
        return;
    }
    for (std::size_t done = 0; done < addresses.size();) {
        const std::size_t count =
            std::min<std::size_t>(addresses.size() - done, QUENTA_READ_BYTES_MAX);
        ++listReadsIssued_;
        std::array<std::uint8_t, QUENTA_READ_BYTES_MAX> values{};
        std::array<std::uint8_t, QUENTA_READ_BYTES_MAX> statuses{};
        const quenta::Result result =
            handle_.ReadBytes(addresses.subspan(done, count), std::span(values).first(count),
                              std::span(statuses).first(count));
        if (!result) {
            // The request failed as a whole: its first read failed as a single read would.
            Failed(result);
            out[done] = {ListRead::Failed, 0};
            return;
        }
        reachable_ = true;
        for (std::size_t i = 0; i < count; ++i) {
            if (statuses[i] != QUENTA_READ_OK) {
                out[done + i] = {ListRead::Failed, 0};
                return;
            }
            out[done + i] = {ListRead::Ok, values[i]};
        }
        done += count;
    }
}

bool QuentaEcAccess::GetVersions(std::string& driverVersion, std::string& libraryVersion) {
    if (!HandleReady()) {
        reachable_ = false;
        return false;
    }
    const quenta::Result result = handle_.GetVersions(driverVersion, libraryVersion);
    if (!result)
        return Failed(result);
    reachable_ = true;
    return true;
}

}  // namespace tesl
