#include "device/info_blocks.h"

#include <algorithm>

namespace orvane {
namespace {

// Writes into a block at fixed offsets; words go in little-endian, the host order.
class BlockWriter {
  public:
    BlockWriter(EcProtocol& ec, std::span<std::uint8_t> block) : ec_(ec), block_(block) {}

    bool Byte(std::size_t offset, std::uint16_t address) {
        return ec_.EcReadByte(address, block_[offset]);
    }
    bool Bytes(std::size_t offset, std::uint16_t firstAddress, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!Byte(offset + i, static_cast<std::uint16_t>(firstAddress + i)))
                return false;
        }
        return true;
    }
    // EC little-endian word at A: the high byte lives at A+1 and is read first.
    bool EcLittleEndianWord(std::size_t offset, std::uint16_t address) {
        return Word(offset, static_cast<std::uint16_t>(address + 1), address);
    }
    // EC big-endian word at A: the high byte lives at A and is read first.
    bool EcBigEndianWord(std::size_t offset, std::uint16_t address) {
        return Word(offset, address, static_cast<std::uint16_t>(address + 1));
    }

  private:
    bool Word(std::size_t offset, std::uint16_t highAddress, std::uint16_t lowAddress) {
        std::uint16_t word = 0;
        if (!ec_.EcReadWord(highAddress, lowAddress, word))
            return false;
        block_[offset] = static_cast<std::uint8_t>(word & 0xFF);
        block_[offset + 1] = static_cast<std::uint8_t>(word >> 8);
        return true;
    }

    EcProtocol& ec_;
    std::span<std::uint8_t> block_;
};

// One battery's six words (full, remaining, voltage, temperature, current, charging).
bool BatteryWords(BlockWriter& out, std::size_t offset, std::uint16_t firstAddress) {
    for (std::size_t k = 0; k < 6; ++k) {
        if (!out.EcLittleEndianWord(offset + 2 * k,
                                    static_cast<std::uint16_t>(firstAddress + 2 * k))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool FillSysPowerInfo(EcProtocol& ec, std::span<std::uint8_t> block) {
    std::fill_n(block.begin(), kSysPowerInfoSize, std::uint8_t{0});
    BlockWriter out(ec, block);
    return out.Bytes(0, 0x0000, 8)           // FwVersionText
           && out.Byte(8, 0x0010)            // PowerStatus
           && out.Byte(9, 0x0011)            // Bat1Cap, just before battery 1's words
           && BatteryWords(out, 12, 0x0020)  // Bat1FullCap .. Bat1Charging
           && out.Byte(10, 0x0012)           // Bat2Cap, just before battery 2's words
           && BatteryWords(out, 24, 0x0030)  // Bat2FullCap .. Bat2Charging
           && out.Bytes(36, 0x0040, 5);      // WdgFlag .. DimmingFalling
}

bool FillFunDevInfo(EcProtocol& ec, std::span<std::uint8_t> block) {
    std::fill_n(block.begin(), kFunDevInfoSize, std::uint8_t{0});
    BlockWriter out(ec, block);
    // The FDSR and FDSC banks are read interleaved, entry by entry.
    for (std::uint16_t i = 0; i < 32; ++i) {
        if (!out.Byte(i, static_cast<std::uint16_t>(0x0100 + i)))
            return false;
        if (!out.Byte(32 + i, static_cast<std::uint16_t>(0x0120 + i)))
            return false;
    }
    if (!out.Byte(64, 0x0140))
        return false;
    for (std::uint16_t j = 0; j < 4; ++j) {
        if (!out.Byte(65 + j, static_cast<std::uint16_t>(0x0148 + j)))
            return false;
        if (!out.Byte(69 + j, static_cast<std::uint16_t>(0x014C + j)))
            return false;
    }
    return true;
}

bool FillHwMonitorInfo(EcProtocol& ec, std::span<std::uint8_t> block) {
    std::fill_n(block.begin(), kHwMonitorInfoSize, std::uint8_t{0});
    BlockWriter out(ec, block);
    if (!out.Byte(0, 0x0200) || !out.Bytes(1, 0x0208, 4) || !out.Bytes(5, 0x020C, 4)) {
        return false;
    }
    for (std::uint16_t k = 0; k < 8; ++k) {  // ADC channels
        if (!out.EcBigEndianWord(10 + 2 * k, static_cast<std::uint16_t>(0x0210 + 2 * k))) {
            return false;
        }
    }
    for (std::uint16_t n = 0; n < 2; ++n) {  // per fan: configuration, tachometer, PWM control
        if (!out.Byte(26 + n, static_cast<std::uint16_t>(0x0220 + n)))
            return false;
        if (!out.EcBigEndianWord(28 + 2 * n, static_cast<std::uint16_t>(0x0226 + 2 * n))) {
            return false;
        }
        if (!out.Byte(32 + n, static_cast<std::uint16_t>(0x022E + n)))
            return false;
    }
    return out.Bytes(34, 0x0230, 8)            // fan temperature limits, start PWM, slopes
           && out.Byte(42, 0x0240)             // Brigtness
           && out.Byte(43, 0x0241)             // Volume
           && out.EcBigEndianWord(44, 0x0250)  // ShuntVoltage
           && out.EcBigEndianWord(46, 0x0252)  // BusVoltage
           && out.EcBigEndianWord(48, 0x0254)  // Power
           && out.Byte(50, 0x0256)             // CpuPwrLimit, CPU 1
           && out.Byte(51, 0x0257);            // CpuPwrLimit, CPU 2
}

}  // namespace orvane
