// The battery register readers: each issues its EC reads and writes the snapshot only when
// every read succeeded; on failure the field keeps what it had and nothing is reported.
//
// ReadTick() runs all the reads of one working tick in their order, on whatever thread the EC
// access runs its tick job; the monitor cycle applies the result on its own thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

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

// What one pack's reads of a working tick said beyond the values they stored.
struct PackTickReads {
    std::string name;  // the pack's name as ReadPackName gave it
    // The first full-charge capacity read (for the alert limit), and whether it succeeded.
    bool alertCapacityRead = false;
    std::int32_t alertCapacity = -1;
    // The remaining and the second full-charge capacity read both succeeded (for the percent).
    bool percentInputsRead = false;

    bool operator==(const PackTickReads&) const = default;
};

struct TickReads {
    bool powerStatusRead = false;
    // Reads of the tick that failed (after a power status that was read). A tick with any is
    // not applied: its values would mix with the old ones.
    int failedReads = 0;
    // The previous values with what this tick read written over them, as the readers write.
    BatterySnapshot values;
    std::array<PackTickReads, 3> packs{};

    bool operator==(const TickReads&) const = default;
};

// One working tick's reads: the power status byte, then for every pack it marks present its
// name, cycle count, full-charge capacity, current, pack status, temperature, time to full,
// time to empty, remaining capacity and full-charge capacity again. Nothing more is read once
// the power status read has failed.
TickReads ReadTick(EcByteReader& ec, const BatterySnapshot& previous);

// What the last ticks read, by address: the guess that lets a tick ask for all its reads in
// one list before it knows which they are.
struct TickPlan {
    std::unordered_map<std::uint16_t, std::uint8_t> lastValues;
};

// ReadTick with its reads sent as lists (EcByteReader::ReadBytes), normally one per tick.
//
// The reads of a tick depend on what earlier reads said (the power status's presence bits,
// each name's length, and which reads failed), so the list is a guess: ReadTick is run
// against the previous values in `plan` (every read succeeding), and the addresses it asks
// for form the list. ReadTick is then run again on the list's real results; where its reads
// leave the list (a value that changed the path, or a read the list did not run after a
// failure), the rest is guessed afresh from there and sent as the next list. The tick's
// result comes from a run that saw only real results, in ReadTick's order, so it is exactly
// ReadTick's; a wrong guess only costs reads whose results are not used. A tick whose path
// is as the last one's takes one list; the first tick takes about three.
// `lists`, when given, counts the lists sent.
TickReads ReadTickListed(EcByteReader& ec, const BatterySnapshot& previous, TickPlan& plan,
                         int* lists = nullptr);

}  // namespace tesl
