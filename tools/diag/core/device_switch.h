// The on-board radios, switched through one EC register.
//
// EC 0x0120 (FDSC entry 0 of the function/device block) holds one enable bit per radio. A
// switch is a read-modify-write of that byte so the other radios keep their state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tools/diag/core/ec_access.h"

namespace pelmot {

inline constexpr std::uint16_t kDeviceSwitchAddress = 0x0120;

enum class Radio { Wifi, BlueTooth, Mobile35G, Rfid };

struct RadioInfo {
    Radio radio;
    std::uint8_t mask;
    const char* label;    // the check box's text
    const char* keyword;  // the command line's name for it
};

inline constexpr std::array<RadioInfo, 4> kRadios{{
    {Radio::Wifi, 0x01, "WIFI", "wifi"},
    {Radio::BlueTooth, 0x02, "Blue Tooth", "bluetooth"},
    {Radio::Mobile35G, 0x04, "3.5G", "3.5g"},
    {Radio::Rfid, 0x08, "RFID", "rfid"},
}};

const RadioInfo& InfoOf(Radio radio);
std::optional<Radio> RadioByKeyword(std::string_view keyword);

// The register byte with the radio's bit set (on) or cleared (off), the others untouched.
std::uint8_t WithRadio(std::uint8_t reg, Radio radio, bool on);
inline bool RadioIsOn(std::uint8_t reg, Radio radio) {
    return (reg & InfoOf(radio).mask) != 0;
}

enum class SwitchOutcome {
    Written,      // the byte was read and written back (whatever the write answered)
    ReadFailed,   // the register could not be read; nothing was written
    WriteFailed,  // read, but the write was refused
};

// Reads EC 0x0120, changes the radio's bit and writes the byte back.
SwitchOutcome SwitchRadio(EcAccess& ec, Radio radio, bool on);

}  // namespace pelmot
