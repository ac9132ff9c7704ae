/*
 * Finds radios in the kRadios table and switches one of them by reading the shared register,
 * changing a single bit and writing the byte back.
 */
#include "tools/diag/core/device_switch.h"

namespace pelmot {

const RadioInfo& InfoOf(Radio radio) {
    for (const RadioInfo& info : kRadios) {
        if (info.radio == radio)
            return info;
    }
    // Reached only for a value outside the four enumerators, all of which are in the table.
    return kRadios[0];
}

std::optional<Radio> RadioByKeyword(std::string_view keyword) {
    for (const RadioInfo& info : kRadios) {
        if (keyword == info.keyword)
            return info.radio;
    }
    return std::nullopt;
}

std::uint8_t WithRadio(std::uint8_t reg, Radio radio, bool on) {
    const std::uint8_t mask = InfoOf(radio).mask;
    // With 0x0B, switching Rfid off (mask 0x08) gives 0x03.
    return static_cast<std::uint8_t>(on ? (reg | mask) : (reg & ~mask));
}

SwitchOutcome SwitchRadio(EcAccess& ec, Radio radio, bool on) {
    EcByteRecord record = MakeRecord(kDeviceSwitchAddress);
    if (!ec.ReadByte(record))
        return SwitchOutcome::ReadFailed;
    EcByteRecord update = MakeRecord(kDeviceSwitchAddress, WithRadio(record.Data, radio, on));
    return ec.WriteByte(update) ? SwitchOutcome::Written : SwitchOutcome::WriteFailed;
}

}  // namespace pelmot
