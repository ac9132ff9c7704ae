#include "ec/ec_transaction.h"

namespace orvane {

bool EcProtocol::SendCommand() {
    // The drain is the only preparation: no input-buffer wait comes before the command byte.
    if (!wait_.WaitFor(WaitCondition::DrainedOutput))
        return false;
    port_.WritePort(kEcCommandPort, kEcCommandByteTransfer);
    return true;
}

bool EcProtocol::SendAddress(EcDirection direction, EcByteRecord& record) {
    // The mark stays in the caller's record; the EC firmware strips it again.
    if (direction == EcDirection::Write && profile_.markWrites)
        record.AddrHigh |= kWriteMark;
    if (!wait_.WaitFor(WaitCondition::InputBufferEmpty))
        return false;
    port_.WritePort(kEcDataPort, record.AddrHigh);
    if (!wait_.WaitFor(WaitCondition::InputBufferEmpty))
        return false;
    port_.WritePort(kEcDataPort, record.AddrLow);
    return wait_.WaitFor(WaitCondition::InputBufferEmpty);
}

bool EcProtocol::ReadData(EcByteRecord& record) {
    if (!wait_.WaitFor(WaitCondition::OutputBufferFull))
        return false;
    record.Data = port_.ReadPort(kEcDataPort);
    return true;
}

bool EcProtocol::WriteData(const EcByteRecord& record) {
    port_.WritePort(kEcDataPort, record.Data);
    return wait_.WaitFor(WaitCondition::InputBufferEmpty);
}

bool EcProtocol::EcTransfer(EcDirection direction, EcByteRecord& record) {
    if (!SendCommand())
        return false;
    if (!SendAddress(direction, record))
        return false;
    return direction == EcDirection::Read ? ReadData(record) : WriteData(record);
}

bool EcProtocol::EcReadByte(std::uint16_t address, std::uint8_t& value) {
    EcByteRecord record{static_cast<std::uint8_t>(address >> 8),
                        static_cast<std::uint8_t>(address & 0xFF), 0};
    if (!EcTransfer(EcDirection::Read, record))
        return false;
    value = record.Data;
    return true;
}

bool EcProtocol::EcReadWord(std::uint16_t highAddress, std::uint16_t lowAddress,
                            std::uint16_t& word) {
    std::uint8_t high = 0;
    if (!EcReadByte(highAddress, high))
        return false;
    word = static_cast<std::uint16_t>(word | (high << 8));
    std::uint8_t low = 0;
    if (!EcReadByte(lowAddress, low))
        return false;
    word = static_cast<std::uint16_t>(word | low);
    return true;
}

}  // namespace orvane
