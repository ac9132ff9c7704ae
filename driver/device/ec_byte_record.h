// The EC byte transfer record: three bytes, no padding, passed unchanged between the library's
// callers and the driver.
#pragma once

#include <cstdint>

namespace orvane {

struct EcByteRecord {
    std::uint8_t AddrHigh;  // EC address bits 15..8 (bit 7 carries the write mark in the x64 build)
    std::uint8_t AddrLow;   // EC address bits 7..0
    std::uint8_t Data;      // byte read, or byte to write
};
static_assert(sizeof(EcByteRecord) == 3);

}  // namespace orvane
