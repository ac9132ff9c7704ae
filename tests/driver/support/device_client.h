// A small library-free client of the ORVANE device socket for tests and benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane_wire.h"

namespace orvane::testing {

class DeviceClient {
  public:
    DeviceClient() = default;
    ~DeviceClient();
    DeviceClient(const DeviceClient&) = delete;
    DeviceClient& operator=(const DeviceClient&) = delete;

    // Connects (runs a create request in the daemon). Replies are awaited at most
    // `timeoutMs` milliseconds.
    bool Connect(const std::string& devicePath, int timeoutMs = 10000);
    void Close();
    bool Connected() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // One device-control request; nothing when the transport failed.
    std::optional<wire::Reply> DeviceControl(std::uint32_t code, std::uint32_t outputLength,
                                             std::span<const std::uint8_t> input = {});
    std::optional<wire::Reply> Call(std::uint32_t majorFunction, std::uint32_t code,
                                    std::uint32_t outputLength,
                                    std::span<const std::uint8_t> input = {});
    // Raw message exchange, for malformed requests.
    bool SendRaw(std::span<const std::uint8_t> message);
    std::optional<std::vector<std::uint8_t>> ReceiveRaw();

    // Convenience: EC byte read and write through the record; nothing on any failure.
    std::optional<std::uint8_t> ReadEcByte(std::uint16_t address);
    bool WriteEcByte(std::uint16_t address, std::uint8_t value);

  private:
    int fd_ = -1;
};

}  // namespace orvane::testing
