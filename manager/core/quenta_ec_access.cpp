#include "manager/core/quenta_ec_access.h"

#include <cstring>

namespace tesl {
namespace {

constexpr std::size_t kVersionBufferBytes = 10;

std::string TextOf(const char (&buffer)[kVersionBufferBytes]) {
    return std::string(buffer, strnlen(buffer, kVersionBufferBytes));
}

}  // namespace

bool QuentaEcAccess::Open() {
    handle_ = Quenta_Open();
    return handle_ != nullptr;
}

bool QuentaEcAccess::ReadByte(std::uint16_t address, std::uint8_t& data) {
    ++readsIssued_;
    if (handle_ == nullptr)
        return false;
    EcByteRecord record{static_cast<std::uint8_t>(address >> 8),
                        static_cast<std::uint8_t>(address & 0xFF), 0};
    if (::ReadByte(handle_, &record) == 0)
        return false;
    data = record.Data;
    return true;
}

bool QuentaEcAccess::GetVersions(std::string& driverVersion, std::string& libraryVersion) {
    if (handle_ == nullptr)
        return false;
    char driver[kVersionBufferBytes] = {};
    char library[kVersionBufferBytes] = {};
    if (GetECDriverDllVersion(handle_, driver, library) == 0)
        return false;
    driverVersion = TextOf(driver);
    libraryVersion = TextOf(library);
    return true;
}

}  // namespace tesl
