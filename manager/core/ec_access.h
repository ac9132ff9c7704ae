// What Tesl needs of the EC access library: one open, single-byte reads and the two version
// texts. The real implementation calls Quenta; tests use a register map.
#pragma once

#include <cstdint>
#include <string>

namespace tesl {

// One EC byte read; false when the read failed (the data byte is then unchanged).
class EcByteReader {
  public:
    virtual ~EcByteReader() = default;
    virtual bool ReadByte(std::uint16_t address, std::uint8_t& data) = 0;
};

class EcAccess : public EcByteReader {
  public:
    // Opens the library's device; false when no handle was obtained. Reads then all fail.
    virtual bool Open() = 0;
    // The driver's and the library's version texts; false when the query failed.
    virtual bool GetVersions(std::string& driverVersion, std::string& libraryVersion) = 0;

    // False when the last failed call never reached the driver (no device, the driver gone or
    // stalled), as opposed to the driver or the EC saying no. True after a call that worked.
    virtual bool Reachable() const { return true; }
    // A working tick of the monitor begins and ends: the reads in between belong together, and
    // an access that bounds how long its caller may wait bounds them together.
    virtual void BeginTick() {}
    virtual void EndTick() {}
};

}  // namespace tesl
