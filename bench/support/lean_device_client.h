// The leanest client of the device socket: one connection, the read request of one EC byte
// built once, one stack buffer for the reply, nothing but send and receive per read. What the
// daemon costs per request is measured with it against the bare echo peer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

  private:
    int fd_ = -1;
};

}  // namespace benchsupport
