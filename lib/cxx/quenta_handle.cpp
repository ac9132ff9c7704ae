/*
 * Wraps the C exports in an owning object and turns their int32_t answers into Result values.
 * Outcome() fetches the thread's last error right after a zero answer, so no other library call
 * may come between the two. The overloads taking plain values or strings build on the record and
 * buffer ones and change the caller's variables only on success.
 */
#include "lib/cxx/quenta_handle.h"

#include <cstring>
#include <utility>

namespace quenta {
namespace {

// An export's int32_t answer as a Result: zero is a failure, whose reason is the calling
// thread's last error, read before anything else can change it.
Result Outcome(std::int32_t succeeded) {
    if (succeeded != 0)
        return Result{};
    return Result{Error{Quenta_GetLastError()}};
}

std::string TextOf(const char* buffer, std::size_t capacity) {
    return std::string(buffer, strnlen(buffer, capacity));
}

}  // namespace

std::uint32_t LastError() noexcept {
    return Quenta_GetLastError();
}

Handle::~Handle() {
    Close();
}

Handle::Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
    // Without this check a self-move would close the handle and leave the object empty.
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Handle Handle::Open() {
    return Handle{Quenta_Open()};
}

void Handle::Close() noexcept {
    if (handle_ == nullptr)
        return;
    Quenta_Close(handle_);
    // Cleared so that a later Close() or the destructor does not give the same handle back twice.
    handle_ = nullptr;
}

Result Handle::ReadByte(EcByteRecord& record) const {
    // The leading :: is needed: inside the class, plain ReadByte finds the member overloads, not
    // the export.
    return Outcome(::ReadByte(handle_, &record));
}

Result Handle::ReadByte(std::uint16_t address, std::uint8_t& data) const {
    // Address 0x0120 is split into AddrHigh 0x01 and AddrLow 0x20.
    EcByteRecord record{static_cast<std::uint8_t>(address >> 8),
                        static_cast<std::uint8_t>(address & 0xFF), 0};
    Result result = ReadByte(record);
    if (result)
        data = record.Data;
    return result;
}

Result Handle::ReadBytes(std::span<const std::uint16_t> addresses, std::span<std::uint8_t> values,
                         std::span<std::uint8_t> statuses) const {
    // Longer spans pass, and only their first addresses.size() entries are filled. This refusal
    // exists in the Result alone; the thread's last error keeps its earlier value.
    if (values.size() < addresses.size() || statuses.size() < addresses.size())
        return Result{Error{87}};
    return Outcome(Quenta_ReadBytes(handle_, addresses.data(),
                                    static_cast<std::uint32_t>(addresses.size()), values.data(),
                                    statuses.data()));
}

Result Handle::WriteByte(EcByteRecord& record) const {
    return Outcome(::WriteByte(handle_, &record));
}

Result Handle::GetVersions(char* driverVersion, char* libraryVersion) const {
    return Outcome(GetECDriverDllVersion(handle_, driverVersion, libraryVersion));
}

Result Handle::GetVersions(std::string& driverVersion, std::string& libraryVersion) const {
    // Both buffers as long as the driver's, so the library's five bytes always fit.
    char driver[kDriverVersionBytes] = {};
    char library[kDriverVersionBytes] = {};
    Result result = GetVersions(driver, library);
    // The export fills the library text before asking the driver, so a failed call can leave text
    // in that buffer.
    if (result) {
        driverVersion = TextOf(driver, sizeof driver);
        libraryVersion = TextOf(library, sizeof library);
    }
    return result;
}

Result Handle::GetSysPowerInfo(SysPowerInfo& info) const {
    return Outcome(GetECSysPowerInfo(handle_, &info));
}

Result Handle::GetFunDevInfo(FunDevInfo& info) const {
    return Outcome(GetECFunDevInfo(handle_, &info));
}

Result Handle::GetHwMonitorInfo(HWMonitorInfo& info) const {
    return Outcome(GetECHWMonitorInfo(handle_, &info));
}

}  // namespace quenta
