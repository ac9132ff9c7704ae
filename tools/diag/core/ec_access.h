// The diagnostics' view of the EC access library: one call per export of libquenta.so.
//
// The dialog, the command line and the tests all work against this interface, so that the
// pages, the device switch and the monitor can be driven by a register image in tests and by
// the real library in the program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quenta.h"

namespace pelmot {

// Both version buffers handed to the library are this long (the driver writes 5 bytes, the
// library 5; the spare room keeps a misbehaving driver from running off the end).
inline constexpr std::size_t kVersionBufferSize = 16;

class EcAccess {
  public:
    virtual ~EcAccess() = default;

    // Opens the device (the library may install and start the driver first). False when the
    // library returned a null handle.
    virtual bool Open() = 0;
    // Closes the device handle if one is open; safe to call twice.
    virtual void Close() = 0;

    virtual bool ReadByte(EcByteRecord& record) = 0;
    virtual bool WriteByte(EcByteRecord& record) = 0;
    // driverVersion and libraryVersion are kVersionBufferSize bytes each.
    virtual bool GetVersions(char* driverVersion, char* libraryVersion) = 0;
    virtual bool GetSysPowerInfo(SysPowerInfo& info) = 0;
    virtual bool GetFunDevInfo(FunDevInfo& info) = 0;
    virtual bool GetHwMonitorInfo(HWMonitorInfo& info) = 0;

    // The last-error value of the calling thread's most recent failed call.
    virtual std::uint32_t LastError() const = 0;
};

// A record for the 16-bit EC address and data byte.
inline EcByteRecord MakeRecord(std::uint16_t address, std::uint8_t data = 0) {
    return EcByteRecord{static_cast<std::uint8_t>(address >> 8),
                        static_cast<std::uint8_t>(address & 0xFF), data};
}

}  // namespace pelmot
