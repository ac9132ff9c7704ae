/*
 * Carries one request from the wire to the C core and back. MakeIoRequest lays the input in a
 * single buffer, a dispatch call replaces it there with the reply, and CompleteIoRequest cuts out
 * what the caller gets. Device controls and list steps reach the core with the dispatch lock held
 * and a PortTransaction open. Overloads that take a guard rely on the caller's lock; their
 * counterparts without one lock for themselves, so a thread already holding the lock must not call
 * those.
 */
#include "device/orvane_device.h"

#include <algorithm>
#include <cassert>

#include "core/orvane_core.h"

namespace orvane {

// The daemon's wire and the C core name the same codes and statuses.
static_assert(wire::kIoctlEcReadByte == ORVANE_IOCTL_EC_READ_BYTE);
static_assert(wire::kIoctlEcHwMonitorInfo == ORVANE_IOCTL_EC_HW_MONITOR_INFO);
static_assert(wire::kIoctlEcReadBytes == ORVANE_IOCTL_EC_READ_BYTES);
static_assert(wire::kReadListMax == ORVANE_READ_LIST_MAX);
static_assert(wire::kReadOk == ORVANE_READ_OK && wire::kReadFailed == ORVANE_READ_FAILED &&
              wire::kReadNotRun == ORVANE_READ_NOT_RUN);
// Core statuses go into request.status and on to the reply untranslated, so a mismatch would reach
// clients as a wrong code.
static_assert(wire::kStatusInvalidParameter == ORVANE_STATUS_INVALID_PARAMETER);
static_assert(wire::kStatusUnsuccessful == ORVANE_STATUS_UNSUCCESSFUL);

namespace {

// `timer` is dereferenced for a timed profile only; the constructor makes sure it is not null
// then.
std::unique_ptr<EcWait> MakeWait(PortAccess& port, const BuildProfile& profile, OneShotTimer* timer,
                                 std::atomic<std::uint8_t>& timedOut) {
    if (profile.waitKind == WaitKind::Timed) {
        return std::make_unique<TimedWait>(port, *timer, timedOut);
    }
    return std::make_unique<CountedWait>(port);
}

}  // namespace

IoRequest MakeIoRequest(const wire::Request& request) {
    IoRequest io;
    io.majorFunction = request.majorFunction;
    io.controlCode = request.controlCode;
    io.outputBufferLength = request.outputLength;
    io.inputBufferLength = static_cast<std::uint32_t>(request.input.size());
    // Sized for the longer direction: 3 bytes in and 1 out give 3 bytes, so the copy below cannot
    // overrun.
    io.systemBuffer.assign(std::max<std::size_t>(request.outputLength, request.input.size()), 0);
    std::copy(request.input.begin(), request.input.end(), io.systemBuffer.begin());
    return io;
}

wire::Reply CompleteIoRequest(const IoRequest& request) {
    wire::Reply reply;
    reply.status = request.status;
    // With information 8, an output length of 5 and an 8-byte buffer, 5 bytes go out. The buffer's
    // size is a bound too, which keeps the end iterator inside the vector.
    const std::size_t count = std::min<std::size_t>(
        {request.information, request.outputBufferLength, request.systemBuffer.size()});
    reply.output.assign(request.systemBuffer.begin(),
                        request.systemBuffer.begin() + static_cast<std::ptrdiff_t>(count));
    return reply;
}

// `port` and `profile` are kept by reference and must outlive the device.
OrvaneDevice::OrvaneDevice(PortAccess& port, const BuildProfile& profile,
                           std::unique_ptr<OneShotTimer> timer)
    : port_(port), profile_(profile) {
    if (profile.waitKind == WaitKind::Timed && !timer)
        timer = std::make_unique<ThreadTimer>();
    // The extension must own the timer before MakeWait takes its raw pointer, as the move leaves
    // the local one null.
    extension_.TimeoutTimer = std::move(timer);
    wait_ = MakeWait(port, profile, extension_.TimeoutTimer.get(), extension_.TimedOut);
    ec_ = std::make_unique<EcProtocol>(port, *wait_, profile_);
}

// Sets the final byte count before any read has run. `list` works in the request's system buffer,
// so that must not be resized until the last step.
std::uint32_t OrvaneDevice::BeginReadList(IoRequest& request, orvane_read_list& list) {
    request.information = 0;
    request.status =
        orvane_read_list_begin(&list, request.systemBuffer.data(), request.systemBuffer.size(),
                               request.inputBufferLength, request.outputBufferLength);
    if (request.status == wire::kStatusSuccess)
        request.information = orvane_read_list_information(&list);
    return request.status;
}

bool OrvaneDevice::ReadListStep(orvane_read_list& list) {
    const DispatchGuard held = HoldDispatchLock();
    return ReadListStep(list, held);
}

bool OrvaneDevice::ReadListStep(orvane_read_list& list, const DispatchGuard& held) {
    assert(held.mutex() == &extension_.DispatchLock && held.owns_lock());
    // With NDEBUG the assert disappears and `held` would otherwise be unused.
    static_cast<void>(held);
    const PortTransaction transaction(port_);
    return orvane_read_list_step(&ec_->Core(), &list);
}

std::uint32_t OrvaneDevice::DispatchRequest(IoRequest& request) {
    if (IsReadList(request)) {
        orvane_read_list list{};
        if (BeginReadList(request, list) == wire::kStatusSuccess) {
            // The step does all the work; the lock is free between two passes, so other requests
            // can run there.
            while (ReadListStep(list)) {
            }
        }
        return request.status;
    }
    const DispatchGuard held = HoldDispatchLock();
    return DispatchRequest(request, held);
}

std::uint32_t OrvaneDevice::DispatchRequest(IoRequest& request, const DispatchGuard& held) {
    assert(held.mutex() == &extension_.DispatchLock && held.owns_lock() && !IsReadList(request));
    static_cast<void>(held);
    // Create, close and unknown major functions leave this at 0, so CompleteIoRequest does not
    // send their input back.
    request.information = 0;
    std::uint32_t status = wire::kStatusNotImplemented;
    switch (request.majorFunction) {
        case wire::kMajorCreate:
        case wire::kMajorClose:
            status = wire::kStatusSuccess;
            break;
        case wire::kMajorDeviceControl: {
            // Scoped to this case: create and close open no port transaction.
            const PortTransaction transaction(port_);
            status = DeviceControl(request);
            break;
        }
        default:
            break;
    }
    request.status = status;
    return status;
}

std::uint32_t OrvaneDevice::DeviceControl(std::uint32_t controlCode, std::uint8_t* buffer,
                                          std::size_t size, std::uint32_t inputLength,
                                          std::uint32_t outputLength, std::uint32_t& information,
                                          const DispatchGuard& held) {
    assert(held.mutex() == &extension_.DispatchLock && held.owns_lock() &&
           controlCode != wire::kIoctlEcReadBytes);
    static_cast<void>(held);
    information = 0;
    const PortTransaction transaction(port_);
    return orvane_device_control(&ec_->Core(), controlCode, buffer, size, inputLength, outputLength,
                                 &information);
}

// Takes no guard and opens no transaction: DispatchRequest has done both by the time it calls
// this.
std::uint32_t OrvaneDevice::DeviceControl(IoRequest& request) {
    return orvane_device_control(&ec_->Core(), request.controlCode, request.systemBuffer.data(),
                                 request.systemBuffer.size(), request.inputBufferLength,
                                 request.outputBufferLength, &request.information);
}

}  // namespace orvane
