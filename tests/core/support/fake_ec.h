// A register map standing in for the EC: bytes can be set, and single addresses made to fail.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "manager/core/ec_access.h"
#include "manager/core/pack_registers.h"

namespace tesl::testing {

// Reads fail until Open succeeds or ForceOpen is called, while the setters work at any time. A
// register that was never set reads as 0.
class FakeEc final : public EcAccess {
  public:
    // Consulted only by Open; clearing it later does not close an EC that is already open.
    bool openSucceeds = true;
    bool versionsSucceed = true;
    std::string driverVersion = "V1.4";
    std::string libraryVersion = "V1.2";
    bool reachable = true;  // whether a failed read reached the driver

    bool Open() override {
        opened_ = openSucceeds;
        return opened_;
    }
    bool ReadByte(std::uint16_t address, std::uint8_t& data) override {
        // Counted before the checks, so failed reads are included. On failure data keeps its old
        // value.
        ++reads_;
        if (!opened_ || failing_.count(address) != 0)
            return false;
        data = bytes_[address];
        return true;
    }
    void ReadBytes(std::span<const std::uint16_t> addresses, std::span<ByteRead> out) override {
        // Only counts the list calls; the base class does the reading.
        ++lists_;
        EcAccess::ReadBytes(addresses, out);
    }
    bool GetVersions(std::string& driver, std::string& library) override {
        if (!opened_ || !versionsSucceed)
            return false;
        driver = driverVersion;
        library = libraryVersion;
        return true;
    }

    bool Reachable() const override { return reachable; }

    void SetByte(std::uint16_t address, std::uint8_t value) { bytes_[address] = value; }
    void SetWord(std::uint16_t address, std::uint16_t value) {
        // Words are stored low byte first: 0x1234 puts 0x34 at address and 0x12 at address + 1.
        // The cast below wraps 0xFFFF + 1 to 0, which keeps the index inside the array.
        bytes_[address] = static_cast<std::uint8_t>(value & 0xFF);
        bytes_[static_cast<std::uint16_t>(address + 1)] = static_cast<std::uint8_t>(value >> 8);
    }
    // Affects reading only: the byte can still be set meanwhile, and Heal makes its current value
    // readable again.
    void Fail(std::uint16_t address) { failing_.insert(address); }
    void Heal(std::uint16_t address) { failing_.erase(address); }
    // Opens regardless of openSucceeds.
    void ForceOpen() { opened_ = true; }
    int Reads() const { return reads_; }
    int Lists() const { return lists_; }

    // A pack as the product's packs look: present, named, with the given charge.
    void SetPack(PackId pack, std::uint16_t remaining, std::uint16_t full, std::uint16_t current,
                 bool discharging) {
        const std::uint16_t base = registers::PackBase(pack);
        SetWord(base + registers::kRemainingCapacity, remaining);
        SetWord(base + registers::kFullChargeCapacity, full);
        SetWord(base + registers::kCurrent, current);
        SetWord(base + registers::kPackStatus, discharging ? registers::kDischargingBit : 0);
        SetWord(base + registers::kCycleCount, 10);
        SetWord(base + registers::kTimeToEmpty, 65535);
        SetWord(base + registers::kTimeToFull, 65535);
        SetByte(base + registers::kTemperature, 30);
        SetByte(base + registers::kNameLength, 6);
        // Adds this pack's bit to the shared power byte, leaving the other pack bits and external
        // power as they were.
        SetPower(PowerByte() | registers::PresentBit(pack));
    }
    void RemovePack(PackId pack) {
        // Clears the presence bit only; the pack's other registers keep their values.
        SetPower(static_cast<std::uint8_t>(PowerByte() & ~registers::PresentBit(pack)));
    }
    void SetName(const std::string& name) {
        // Fills all 16 places, so "AB" is followed by 14 zeros and nothing of a longer earlier
        // name remains; characters past the 16th are dropped. The length byte is not touched.
        for (std::size_t i = 0; i < 16; ++i) {
            SetByte(static_cast<std::uint16_t>(registers::kPackNameChars + i),
                    i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
        }
    }
    void SetExternalPower(bool on) {
        SetPower(on ? PowerByte() | registers::kExternalPowerBit
                    : PowerByte() & ~registers::kExternalPowerBit);
    }
    std::uint8_t PowerByte() const { return bytes_[registers::kPowerStatus]; }
    // Takes unsigned because | and ~ widen the byte to int; the cast drops the high bits that ~
    // sets.
    void SetPower(unsigned value) {
        bytes_[registers::kPowerStatus] = static_cast<std::uint8_t>(value);
    }

  private:
    // One entry for each 16-bit address, so no index needs a range check.
    std::array<std::uint8_t, 65536> bytes_{};
    std::set<std::uint16_t> failing_;
    bool opened_ = false;
    int reads_ = 0;
    int lists_ = 0;
};

}  // namespace tesl::testing
