// One open connection to the EC library, for the C++ programs (Tesl and Pelmot).
//
// quenta::Handle owns a QuentaHandle: Handle::Open() obtains it, the destructor (or Close())
// gives it back, and a moved-from Handle holds nothing. Every call forwards to one export and
// returns a Result that carries the export's last-error value when it failed, so a caller asks
// result.DriverUnreachable() instead of comparing error numbers itself.
//
// A handle heals itself: after the driver was restarted the next call connects again under the
// same handle (lib/include/quenta.h), so a program keeps one Handle for its whole run. A Handle
// is not synchronised; a program that calls it from several threads serialises the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "lib/cxx/quenta_error.h"
#include "quenta.h"

namespace quenta {

// The calling thread's last-error value (Quenta_GetLastError): after a failed Handle::Open()
// it tells why no handle was obtained.
std::uint32_t LastError() noexcept;

class Handle {
  public:
    // Holds nothing; calls fail with the invalid-handle error.
    Handle() noexcept = default;
    // Takes over a handle from Quenta_Open (null means nothing).
    explicit Handle(QuentaHandle adopted) noexcept : handle_(adopted) {}
    ~Handle();
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Quenta_Open: opens the driver's device, installing and starting the driver first when it
    // is missing (with the library's message boxes). The result is not open when that failed.
    static Handle Open();

    bool IsOpen() const noexcept { return handle_ != nullptr; }
    explicit operator bool() const noexcept { return IsOpen(); }
    // Gives the handle back to the library now; a Handle that holds nothing stays so.
    void Close() noexcept;
    QuentaHandle Native() const noexcept { return handle_; }

    // The record's address is read into record.Data.
    Result ReadByte(EcByteRecord& record) const;
    Result ReadByte(std::uint16_t address, std::uint8_t& data) const;
    // The list read (Quenta_ReadBytes): values[i] and statuses[i] for addresses[i], one request
    // (or single reads on a driver without it). The spans are equally long, 1 to
    // QUENTA_READ_BYTES_MAX; a failed call leaves them untouched.
    Result ReadBytes(std::span<const std::uint16_t> addresses, std::span<std::uint8_t> values,
                     std::span<std::uint8_t> statuses) const;
    // record.Data is written to the record's address. Never sent twice.
    Result WriteByte(EcByteRecord& record) const;
    // The driver writes at most kDriverVersionBytes into driverVersion, the library
    // kLibraryVersionBytes into libraryVersion.
    Result GetVersions(char* driverVersion, char* libraryVersion) const;
    // The two version texts, each up to its first zero byte.
    Result GetVersions(std::string& driverVersion, std::string& libraryVersion) const;
    Result GetSysPowerInfo(SysPowerInfo& info) const;
    Result GetFunDevInfo(FunDevInfo& info) const;
    Result GetHwMonitorInfo(HWMonitorInfo& info) const;

    static constexpr std::size_t kDriverVersionBytes = 10;
    static constexpr std::size_t kLibraryVersionBytes = 5;

  private:
    QuentaHandle handle_ = nullptr;
};

}  // namespace quenta
