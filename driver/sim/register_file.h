// The simulated EC's 64 KiB register space.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvane::sim {

class RegisterFile {
  public:
    static constexpr std::size_t kSize = 0x10000;

    std::uint8_t Get(std::uint16_t address) const { return bytes_[address]; }
    void Set(std::uint16_t address, std::uint8_t value) { bytes_[address] = value; }
    // 16-bit values of the pack blocks: low byte at the even address.
    std::uint16_t GetWord(std::uint16_t address) const {
        return static_cast<std::uint16_t>(Get(address) |
                                          (Get(static_cast<std::uint16_t>(address + 1)) << 8));
    }
    void SetWord(std::uint16_t address, std::uint16_t value) {
        Set(address, static_cast<std::uint8_t>(value & 0xFF));
        Set(static_cast<std::uint16_t>(address + 1), static_cast<std::uint8_t>(value >> 8));
    }
    void Clear() { bytes_.fill(0); }

  private:
    std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace orvane::sim
