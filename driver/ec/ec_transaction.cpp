/*
 * Binds the C++ protocol class to the C core: each call hands the core state held by the EcWait to
 * an orvane_ec function, which returns false when the transaction fails.
 */
#include "ec/ec_transaction.h"

#include <cstring>

namespace orvane {

static_assert(sizeof(EcByteRecord) == sizeof(orvane_ec_record));
static_assert(kWriteMark == ORVANE_EC_WRITE_MARK);

// These settings live in the wait's core and replace its constructor's defaults, so a second
// protocol on the same wait would overwrite them.
EcProtocol::EcProtocol(PortAccess& /*port*/, EcWait& wait, const BuildProfile& profile)
    : wait_(wait) {
    orvane_ec& core = wait_.Core();
    core.mark_writes = profile.markWrites;
    // The profiles' texts are string literals, so their data ends in a zero.
    core.version = profile.versionText.data();
}

bool EcProtocol::EcTransfer(EcDirection direction, EcByteRecord& record) {
    orvane_ec_record raw{};
    std::memcpy(&raw, &record, sizeof raw);
    const bool ok =
        orvane_ec_transfer(&wait_.Core(), static_cast<orvane_ec_direction>(direction), &raw);
    // Copied back after a failure too, so the record then holds whatever the core left in it.
    std::memcpy(&record, &raw, sizeof raw);
    return ok;
}

bool EcProtocol::EcReadByte(std::uint16_t address, std::uint8_t& value) {
    return orvane_ec_read_byte(&wait_.Core(), address, &value);
}

bool EcProtocol::EcReadWord(std::uint16_t highAddress, std::uint16_t lowAddress,
                            std::uint16_t& word) {
    return orvane_ec_read_word(&wait_.Core(), highAddress, lowAddress, &word);
}

}  // namespace orvane
