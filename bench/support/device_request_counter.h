// Counts the requests a program sends to the driver, at the boundary between the library and
// the driver: a relay process between them that forwards every message of every connection as
// it is, both ways, and counts the device-control requests (and among them the list reads) in
// memory it shares with the benchmark. Point ORVANE_DEVICE at Path() and the library connects
// to the relay, which connects to the driver's socket for each connection it accepts.
//
// The relay is a process of its own, so its wake-ups and CPU are not the measured program's; it
// adds one hop to each round trip, so time the program without it and count with it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace benchsupport {

class DeviceRequestCounter {
  public:
    // Relays from `path` (created) to the driver's socket `driverPath`.
    DeviceRequestCounter(std::string path, std::string driverPath);
    // Stops the relay (its connections close).
    ~DeviceRequestCounter();
    DeviceRequestCounter(const DeviceRequestCounter&) = delete;
    DeviceRequestCounter& operator=(const DeviceRequestCounter&) = delete;

    bool Running() const { return pid_ > 0; }
    const std::string& Path() const { return path_; }
    // Device-control requests forwarded so far, and the list reads among them.
    std::uint64_t Requests() const;
    std::uint64_t ListReads() const;

  private:
    struct Counts {
        std::atomic<std::uint64_t> requests{0};
        std::atomic<std::uint64_t> listReads{0};
    };

    std::string path_;
    Counts* counts_ = nullptr;
    pid_t pid_ = -1;
};

}  // namespace benchsupport
