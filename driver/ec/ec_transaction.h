// One EC transaction moves one byte between the host and one EC address:
//   drain -> command 0x88 -> address high -> address low -> data byte in or out,
// with a wait before each step. A failed wait ends the transaction at once; nothing is retried
// or undone (the drain of the next transaction discards whatever the EC delivers late).
// The protocol itself is the C core's (core/orvane_core.h), shared with the kernel module.
#pragma once

#include <cstdint>

#include "device/ec_byte_record.h"
#include "ec/build_profile.h"
#include "ec/ec_wait.h"
#include "port/port_access.h"

namespace orvane {

enum class EcDirection { Read = ORVANE_EC_READ, Write = ORVANE_EC_WRITE };

class EcProtocol {
  public:
    // Gives the wait's core the build's column: the write mark and the version text.
    EcProtocol(PortAccess& port, EcWait& wait, const BuildProfile& profile);

    // Runs one transaction on `record` in place. False on a time-out.
    bool EcTransfer(EcDirection direction, EcByteRecord& record);
    // Reads one EC byte; `value` changes only on success.
    bool EcReadByte(std::uint16_t address, std::uint8_t& value);
    // ORs EC[highAddress] << 8 and then EC[lowAddress] into `word` (which the caller zeroed);
    // stops at the first failed read.
    bool EcReadWord(std::uint16_t highAddress, std::uint16_t lowAddress, std::uint16_t& word);

    orvane_ec& Core() { return wait_.Core(); }

  private:
    EcWait& wait_;
};

}  // namespace orvane
