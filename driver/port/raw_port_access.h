// Real port I/O for panel PCs: ioperm(2) grants the process the EC's two ports, then inb/outb
// reach the hardware directly. Needs root or CAP_SYS_RAWIO and an x86 processor.
#pragma once

#include <string>

#include "port/port_access.h"

namespace orvane {

class RawPortAccess final : public PortAccess {
  public:
    // Asks the kernel for the data and command ports. On refusal returns false and fills
    // `error` with a sentence naming the port and the kernel's reason.
    bool Acquire(std::string& error);
    ~RawPortAccess() override;

    std::uint8_t ReadPort(std::uint16_t port) override;
    void WritePort(std::uint16_t port, std::uint8_t value) override;

  private:
    bool acquired_ = false;
};

}  // namespace orvane
