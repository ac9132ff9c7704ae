// The two I/O ports through which the host talks to the embedded controller, and the one
// interface the transaction protocol uses to reach them. A backend is either real port I/O on a
// panel PC or the simulated EC; the protocol cannot tell them apart.
#pragma once

#include <cstdint>

namespace orvane {

inline constexpr std::uint16_t kEcDataPort = 0x68;     // address bytes, write data, read data
inline constexpr std::uint16_t kEcCommandPort = 0x6C;  // status on read, command on write

// Status byte bits, named as the EC names them. No other bit is looked at.
inline constexpr std::uint8_t kEcStatusOutputBufferFull = 0x01;  // OBF: a byte waits for the host
inline constexpr std::uint8_t kEcStatusInputBufferFull = 0x02;   // IBF: EC has not taken our byte

inline constexpr std::uint8_t kEcCommandByteTransfer = 0x88;  // opens a read or a write

class PortAccess {
  public:
    virtual ~PortAccess() = default;
    virtual std::uint8_t ReadPort(std::uint16_t port) = 0;
    virtual void WritePort(std::uint16_t port, std::uint8_t value) = 0;

    // Brackets one transaction's port accesses, made by one thread. A backend that another
    // party drives as well (the simulated EC's firmware side) keeps it out for the whole
    // transaction at once rather than around every access; real ports need nothing.
    virtual void BeginTransaction() {}
    virtual void EndTransaction() {}
};

// One transaction's bracket.
class PortTransaction {
  public:
    explicit PortTransaction(PortAccess& port) : port_(port) { port_.BeginTransaction(); }
    ~PortTransaction() { port_.EndTransaction(); }
    PortTransaction(const PortTransaction&) = delete;
    PortTransaction& operator=(const PortTransaction&) = delete;

  private:
    PortAccess& port_;
};

}  // namespace orvane
