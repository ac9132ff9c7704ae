// The battery register readers: each issues its EC reads and writes the snapshot only when
// every read succeeded; on failure the field keeps what it had and nothing is reported.
#pragma once

#include <string>

#include "manager/core/battery_snapshot.h"
#include "manager/core/ec_access.h"

namespace tesl {

class BatteryReaders {
  public:
    BatteryReaders(EcByteReader& ec, BatterySnapshot& snapshot) : ec_(ec), snapshot_(snapshot) {}

    bool ReadPowerStatus();
    bool ReadTemperature(PackId pack);
    bool ReadTimeToFull(PackId pack);
    bool ReadTimeToEmpty(PackId pack);
    bool ReadPackStatus(PackId pack);
    bool ReadCurrent(PackId pack);
    bool ReadRemainingCapacity(PackId pack);
    bool ReadFullChargeCapacity(PackId pack);
    bool ReadCycleCount(PackId pack);
    // The pack's name, up to six characters (Latin-1 bytes as UTF-8); stores nothing.
    std::string ReadPackName(PackId pack);
    void ResetPack(PackId pack);

  private:
    // Reads the word at base + offset (low byte first). Both bytes are always read; the value
    // is only produced when both reads succeeded.
    bool ReadWord(PackId pack, std::uint16_t offset, std::int32_t& field,
                  std::uint8_t* lowByte = nullptr);

    EcByteReader& ec_;
    BatterySnapshot& snapshot_;
};

}  // namespace tesl
