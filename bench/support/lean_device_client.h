// The leanest client of the device socket: one connection, the read request of one EC byte
// built once, one stack buffer for the reply, nothing but send and receive per read. What the
// daemon costs per request is measured with it against the bare echo peer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace benchsupport {

class LeanDeviceClient {
  public:
    explicit LeanDeviceClient(const std::string& devicePath);
    ~LeanDeviceClient();
    LeanDeviceClient(const LeanDeviceClient&) = delete;
    LeanDeviceClient& operator=(const LeanDeviceClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    // The byte at `address`, or nothing when the request failed.
    std::optional<std::uint8_t> ReadEcByte(std::uint16_t address);
    // One list read (IOCTL_EC_READ_BYTES) of `addresses` into `values`, one request and one
    // reply through buffers the caller keeps: false when the request failed, the driver does
    // not know the list read or any read of the list failed.
    bool ReadEcBytes(std::span<const std::uint16_t> addresses, std::span<std::uint8_t> values);

  private:
    int fd_ = -1;
    std::vector<std::uint8_t> request_;
    std::vector<std::uint8_t> reply_;
};

}  // namespace benchsupport
