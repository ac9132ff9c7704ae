// The device ORVANE: one dispatch routine for create, close and device control, serialised by
// one lock held for the whole of each request (for each read of a list read), so the EC
// traffic of all clients never interleaves within a transaction.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/orvane_core.h"
#include "device/dispatch_mutex.h"
#include "ec/build_profile.h"
#include "ec/ec_transaction.h"
#include "ec/ec_wait.h"
#include "ec/oneshot_timer.h"
#include "orvane_wire.h"
#include "port/port_access.h"

namespace orvane {

// One request as the dispatch routine sees it: the buffered-transfer model, where one system
// buffer of max(input, output) bytes carries the input in and the output back.
struct IoRequest {
    std::uint32_t majorFunction = 0;
    std::uint32_t controlCode = 0;
    std::uint32_t outputBufferLength = 0;
    std::uint32_t inputBufferLength = 0;
    std::vector<std::uint8_t> systemBuffer;
    std::uint32_t status = wire::kStatusSuccess;
    std::uint32_t information = 0;  // byte count returned on success
};

// Builds a request from a decoded wire request: the system buffer is zero-filled, then the
// input is copied in.
IoRequest MakeIoRequest(const wire::Request& request);

// What the caller receives: the status and at most `outputBufferLength` bytes of the system
// buffer, never more than the caller's buffer can hold.
wire::Reply CompleteIoRequest(const IoRequest& request);

class OrvaneDevice {
  public:
    // `timer` is used by the timed profile only; a counted device never arms one.
    OrvaneDevice(PortAccess& port, const BuildProfile& profile,
                 std::unique_ptr<OneShotTimer> timer = nullptr);

    // Create, close and device control. A list read takes the dispatch lock for each of its
    // reads, not for the whole list.
    std::uint32_t DispatchRequest(IoRequest& request);

    // For a server that decides under the dispatch lock whether a request runs now: it holds
    // the lock through the guard, and the two calls below run one transaction in it without
    // taking it again.
    using DispatchGuard = std::unique_lock<DispatchMutex>;
    DispatchGuard HoldDispatchLock() { return DispatchGuard(extension_.DispatchLock); }
    // The lock when it is free now; a guard that holds nothing otherwise.
    DispatchGuard TryHoldDispatchLock() {
        return DispatchGuard(extension_.DispatchLock, std::try_to_lock);
    }
    // Any request but a list read.
    std::uint32_t DispatchRequest(IoRequest& request, const DispatchGuard& held);
    // A device control (not a list read) over a system buffer the caller keeps elsewhere:
    // `size` bytes at `buffer`, its input first. Sets `information`.
    std::uint32_t DeviceControl(std::uint32_t controlCode, std::uint8_t* buffer, std::size_t size,
                                std::uint32_t inputLength, std::uint32_t outputLength,
                                std::uint32_t& information, const DispatchGuard& held);

    // The list read one read at a time, for a server that runs other requests between them.
    // BeginReadList checks the request and sets `list` up over its system buffer, taking no
    // lock and touching no port (STATUS_INVALID_PARAMETER for a list not well formed); each
    // ReadListStep runs the next read under the dispatch lock and says whether reads remain.
    // The request completes with STATUS_SUCCESS and information 2n once the list is done.
    static bool IsReadList(const IoRequest& request) {
        return request.majorFunction == wire::kMajorDeviceControl &&
               request.controlCode == wire::kIoctlEcReadBytes;
    }
    static std::uint32_t BeginReadList(IoRequest& request, orvane_read_list& list);
    bool ReadListStep(orvane_read_list& list);
    bool ReadListStep(orvane_read_list& list, const DispatchGuard& held);

    const BuildProfile& Profile() const { return profile_; }

  private:
    // The six control codes and the three blocks: the C core, shared with the kernel module.
    std::uint32_t DeviceControl(IoRequest& request);

    // The device extension: wait state and the lock. TimedOut is set only by the timer's
    // expiry and cleared only by the wait that sees it set.
    struct DeviceExtension {
        std::unique_ptr<OneShotTimer> TimeoutTimer;
        std::atomic<std::uint8_t> TimedOut{0};
        DispatchMutex DispatchLock;
    };

    PortAccess& port_;
    const BuildProfile& profile_;
    DeviceExtension extension_;
    std::unique_ptr<EcWait> wait_;
    std::unique_ptr<EcProtocol> ec_;
};

}  // namespace orvane
