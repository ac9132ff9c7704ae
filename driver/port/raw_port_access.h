// Real port I/O for panel PCs: ioperm(2) grants the process the EC's two ports, then inb/outb
// reach the hardware directly. Needs root or CAP_SYS_RAWIO and an x86 processor. Only one
// process at a time drives the ports: Acquire takes an exclusive lock on /run/orvane-ec-ports.lock
// (ORVANE_PORT_LOCK overrides the path) before it asks for them, and refuses while the kernel
// driver orvane.ko holds the ports (its region in /proc/ioports; ORVANE_IOPORTS overrides).
#pragma once

#include <string>

#include "port/port_access.h"

namespace orvane {

// True when the kernel's I/O port table (the format of /proc/ioports) gives any of the EC's
// ports to the kernel driver "orvane".
bool KernelDriverHoldsEcPorts(const std::string& ioportsPath);

class RawPortAccess final : public PortAccess {
  public:
    // Takes the port lock, then asks the kernel for the data and command ports. On refusal
    // returns false and fills `error` with a sentence naming the lock or the port and why.
    bool Acquire(std::string& error);
    ~RawPortAccess() override;

    std::uint8_t ReadPort(std::uint16_t port) override;
    void WritePort(std::uint16_t port, std::uint8_t value) override;

  private:
    bool LockPorts(std::string& error);
    void UnlockPorts();

    bool acquired_ = false;
    int lockFd_ = -1;
};

}  // namespace orvane
