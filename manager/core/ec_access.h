// What Tesl needs of the EC access library: one open, single-byte reads and the two version
// texts. The real implementation calls Quenta; tests use a register map.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tesl {

// What one read of a list said: read, failed (as a single read would have failed), or not run
// because an earlier read of the list failed.
enum class ListRead : std::uint8_t { Ok, Failed, NotRun };

struct ByteRead {
    ListRead status = ListRead::NotRun;
    std::uint8_t value = 0;  // 0 unless read
};

// EC byte reads; false when the read failed (the data byte is then unchanged).
class EcByteReader {
  public:
    virtual ~EcByteReader() = default;
    virtual bool ReadByte(std::uint16_t address, std::uint8_t& data) = 0;
    // Reads the addresses in order, each as ReadByte would, and stops at the first read that
    // fails: out[i] for addresses[i] (out is as long). An access that can send the whole list
    // in one request to the driver does so; this one reads byte by byte.
    virtual void ReadBytes(std::span<const std::uint16_t> addresses, std::span<ByteRead> out) {
        std::size_t i = 0;
        for (; i < addresses.size(); ++i) {
            std::uint8_t value = 0;
            if (!ReadByte(addresses[i], value)) {
                out[i] = {ListRead::Failed, 0};
                ++i;
                break;
            }
            out[i] = {ListRead::Ok, value};
        }
        for (; i < addresses.size(); ++i)
            out[i] = {};
    }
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
    // Runs the reads of one working tick of the monitor as one job: `reads` is given the reader
    // to use and keeps what it reads in what it captured. False when the access gave up waiting
    // for the job (it then never touches what the caller sees: a job that ends late only
    // writes into its own captures). An access that bounds how long its caller may wait bounds
    // the whole job, once; the plain access runs it on the caller's thread.
    virtual bool RunTick(std::function<void(EcByteReader&)> reads) {
        reads(*this);
        return true;
    }
};

}  // namespace tesl
