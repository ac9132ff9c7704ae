// Battery model of the simulated EC: external power and the hot-swappable packs A, B and C
// charging and discharging, written into the registers the battery manager reads.
//
// Register map it maintains:
//   0x0010            bit 0 external power, bits 1..3 packs A, B, C present (bits 4..7 kept)
//   0x0011, 0x0012    charge in percent of packs A and B
//   pack blocks       A 0x0700, C 0x0740, B 0x0780; 16-bit values with the low byte at the
//                     even address: +0x14 current (magnitude), +0x1E remaining capacity,
//                     +0x20 full-charge capacity, +0x24 minutes to empty, +0x26 minutes to
//                     full (65535 = not available), +0x2C status word (0x40 discharging,
//                     0x20 fully charged, 0x10 fully discharged), +0x2E cycle count;
//                     bytes +0x3A temperature in degrees Celsius, +0x3B name length
//   0x0400 + i        the pack name characters, shared by all packs
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/register_file.h"

namespace orvane::sim {

// The product's battery-pack name as every genuine pack reports it.
inline constexpr std::string_view kProductPackName = "ZAV780";

inline constexpr std::uint16_t kPowerStatusAddress = 0x0010;
inline constexpr std::uint16_t kPackNameAddress = 0x0400;
inline constexpr std::uint16_t kNominalCapacity = 7800;

enum class Pack { A = 0, B = 1, C = 2 };
inline constexpr std::array<std::uint16_t, 3> kPackBase{0x0700, 0x0780, 0x0740};

namespace pack_offset {
inline constexpr std::uint16_t kCurrent = 0x14;
inline constexpr std::uint16_t kRemainingCapacity = 0x1E;
inline constexpr std::uint16_t kFullChargeCapacity = 0x20;
inline constexpr std::uint16_t kTimeToEmpty = 0x24;
inline constexpr std::uint16_t kTimeToFull = 0x26;
inline constexpr std::uint16_t kStatusWord = 0x2C;
inline constexpr std::uint16_t kCycleCount = 0x2E;
inline constexpr std::uint16_t kTemperature = 0x3A;
inline constexpr std::uint16_t kNameLength = 0x3B;
}  // namespace pack_offset

inline constexpr std::uint16_t kStatusDischarging = 0x40;
inline constexpr std::uint16_t kStatusFullyCharged = 0x20;
inline constexpr std::uint16_t kStatusFullyDischarged = 0x10;
inline constexpr std::uint16_t kNotAvailable = 0xFFFF;

struct PackModel {
    bool present = true;
    double remaining = kNominalCapacity;  // capacity units (mAh)
    std::uint16_t fullCharge = kNominalCapacity;
    std::uint16_t cycles = 0;
    int ambientCelsius = 25;
    double dischargedSinceCycle = 0;
    double currentMa = 0;
    bool discharging = false;
    int nameLength = static_cast<int>(kProductPackName.size());
    // Ageing: the full-charge capacity lost at each completed charge cycle (mAh), and the
    // fraction of a unit not yet taken off.
    double wearPerCycle = 0;
    double wearCarry = 0;
};

// The external power switched by the model itself, so that the packs charge and discharge
// over and over (an ageing demo): off once every present pack is at `high` percent or more,
// on once one of them is at `low` percent or less.
struct PowerSwing {
    bool on = false;
    int low = 20;
    int high = 95;
};

class BatteryModel {
  public:
    // Advances the model by simulated seconds; the speed factor is applied by the caller.
    void Advance(double seconds);
    // Works out currents and directions for the present state without letting time pass, so
    // that a change shows in the registers at once.
    void Settle() { Step(0); }
    // Writes every register of the map above.
    void WriteRegisters(RegisterFile& registers) const;
    void WriteName(RegisterFile& registers) const;

    PackModel& At(Pack pack) { return packs_[static_cast<std::size_t>(pack)]; }
    const PackModel& At(Pack pack) const { return packs_[static_cast<std::size_t>(pack)]; }
    void SetExternalPower(bool on) { externalPower_ = on; }
    bool ExternalPower() const { return externalPower_; }
    void SetLoadMa(double ma) { loadMa_ = ma; }
    void SetChargeMa(double ma) { chargeMa_ = ma; }
    void SetName(std::string name) { name_ = std::move(name); }
    void SetSwing(PowerSwing swing) { swing_ = swing; }
    const PowerSwing& Swing() const { return swing_; }
    static int Percent(const PackModel& pack);
    std::string Describe() const;

  private:
    void Step(double seconds);
    void CompleteCycle(PackModel& pack);
    void SwingPower();
    void WritePack(RegisterFile& registers, Pack pack) const;

    std::array<PackModel, 3> packs_{};
    bool externalPower_ = true;
    double loadMa_ = 2000;    // system load shared by the packs that still hold charge
    double chargeMa_ = 1500;  // charge current of each pack on external power
    std::string name_{kProductPackName};
    PowerSwing swing_;
};

}  // namespace orvane::sim
