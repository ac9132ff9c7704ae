#include "device/orvane_device.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "device/info_blocks.h"

namespace orvane {
namespace {

std::unique_ptr<EcWait> MakeWait(PortAccess& port, const BuildProfile& profile, OneShotTimer* timer,
                                 std::atomic<std::uint8_t>& timedOut) {
    if (profile.waitKind == WaitKind::Timed) {
        return std::make_unique<TimedWait>(port, *timer, timedOut);
    }
    return std::make_unique<CountedWait>(port);
}

EcByteRecord RecordIn(const IoRequest& request) {
    EcByteRecord record{};
    std::memcpy(&record, request.systemBuffer.data(), sizeof record);
    return record;
}

void RecordOut(IoRequest& request, const EcByteRecord& record) {
    std::memcpy(request.systemBuffer.data(), &record, sizeof record);
}

}  // namespace

IoRequest MakeIoRequest(const wire::Request& request) {
    IoRequest io;
    io.majorFunction = request.majorFunction;
    io.controlCode = request.controlCode;
    io.outputBufferLength = request.outputLength;
    io.inputBufferLength = static_cast<std::uint32_t>(request.input.size());
    io.systemBuffer.assign(std::max<std::size_t>(request.outputLength, request.input.size()), 0);
    std::copy(request.input.begin(), request.input.end(), io.systemBuffer.begin());
    return io;
}

wire::Reply CompleteIoRequest(const IoRequest& request) {
    wire::Reply reply;
    reply.status = request.status;
    const std::size_t count = std::min<std::size_t>(
        {request.information, request.outputBufferLength, request.systemBuffer.size()});
    reply.output.assign(request.systemBuffer.begin(),
                        request.systemBuffer.begin() + static_cast<std::ptrdiff_t>(count));
    return reply;
}

OrvaneDevice::OrvaneDevice(PortAccess& port, const BuildProfile& profile,
                           std::unique_ptr<OneShotTimer> timer)
    : profile_(profile) {
    if (profile.waitKind == WaitKind::Timed && !timer)
        timer = std::make_unique<ThreadTimer>();
    extension_.TimeoutTimer = std::move(timer);
    wait_ = MakeWait(port, profile, extension_.TimeoutTimer.get(), extension_.TimedOut);
    ec_ = std::make_unique<EcProtocol>(port, *wait_, profile_);
}

std::uint32_t OrvaneDevice::DispatchRequest(IoRequest& request) {
    std::lock_guard lock(extension_.DispatchLock);
    request.information = 0;
    std::uint32_t status = wire::kStatusNotImplemented;
    switch (request.majorFunction) {
        case wire::kMajorCreate:
        case wire::kMajorClose:
            status = wire::kStatusSuccess;
            break;
        case wire::kMajorDeviceControl:
            status = DeviceControl(request);
            break;
        default:
            break;
    }
    request.status = status;
    return status;
}

std::uint32_t OrvaneDevice::DeviceControl(IoRequest& request) {
    switch (request.controlCode) {
        case wire::kIoctlEcReadByte:
            return ReadByteRequest(request);
        case wire::kIoctlEcWriteByte:
            return WriteByteRequest(request);
        case wire::kIoctlEcGetVersion:
            return VersionRequest(request);
        case wire::kIoctlEcSysPowerInfo:
            return BlockRequest(request, kSysPowerInfoSize, FillSysPowerInfo);
        case wire::kIoctlEcFunDevInfo:
            return BlockRequest(request, kFunDevInfoSize, FillFunDevInfo);
        case wire::kIoctlEcHwMonitorInfo:
            return BlockRequest(request, kHwMonitorInfoSize, FillHwMonitorInfo);
        default:
            return wire::kStatusInvalidParameter;
    }
}

std::uint32_t OrvaneDevice::ReadByteRequest(IoRequest& request) {
    if (request.outputBufferLength < sizeof(EcByteRecord))
        return wire::kStatusInvalidParameter;
    EcByteRecord record = RecordIn(request);
    if (!ec_->EcTransfer(EcDirection::Read, record))
        return wire::kStatusUnsuccessful;
    RecordOut(request, record);
    request.information = sizeof record;
    return wire::kStatusSuccess;
}

std::uint32_t OrvaneDevice::WriteByteRequest(IoRequest& request) {
    // The output length is not checked for a write, but the record itself must be there: a
    // shorter input would make the EC write a byte the caller never sent.
    if (request.inputBufferLength < sizeof(EcByteRecord))
        return wire::kStatusInvalidParameter;
    EcByteRecord record = RecordIn(request);
    const bool ok = ec_->EcTransfer(EcDirection::Write, record);
    RecordOut(request, record);
    if (!ok)
        return wire::kStatusUnsuccessful;
    request.information = sizeof record;
    return wire::kStatusSuccess;
}

std::uint32_t OrvaneDevice::VersionRequest(IoRequest& request) {
    const std::size_t size = profile_.versionText.size() + 1;  // with the terminating zero
    if (request.outputBufferLength < size)
        return wire::kStatusInvalidParameter;
    std::fill_n(request.systemBuffer.begin(), size, std::uint8_t{0});
    std::copy(profile_.versionText.begin(), profile_.versionText.end(),
              request.systemBuffer.begin());
    request.information = static_cast<std::uint32_t>(size);
    return wire::kStatusSuccess;
}

template <typename Fill>
std::uint32_t OrvaneDevice::BlockRequest(IoRequest& request, std::size_t size, Fill fill) {
    if (request.outputBufferLength < size)
        return wire::kStatusInvalidParameter;
    if (!fill(*ec_, std::span<std::uint8_t>(request.systemBuffer))) {
        return wire::kStatusUnsuccessful;
    }
    request.information = static_cast<std::uint32_t>(size);
    return wire::kStatusSuccess;
}

}  // namespace orvane
