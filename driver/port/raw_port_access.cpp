#include "port/raw_port_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ORVANE_HAVE_PORT_IO 1
#else
#define ORVANE_HAVE_PORT_IO 0
#endif

namespace orvane {

#if ORVANE_HAVE_PORT_IO

namespace {

bool GrantPort(std::uint16_t port, int enable, std::string& error) {
    if (ioperm(port, 1, enable) == 0)
        return true;
    const int saved = errno;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", port);
    error = std::string("the kernel refused access to I/O port ") + hex +
            " (ioperm: " + std::strerror(saved) +
            "); run as root or with CAP_SYS_RAWIO on the panel PC";
    return false;
}

}  // namespace

bool RawPortAccess::Acquire(std::string& error) {
    if (acquired_)
        return true;
    if (!GrantPort(kEcDataPort, 1, error))
        return false;
    if (!GrantPort(kEcCommandPort, 1, error)) {
        std::string ignored;
        GrantPort(kEcDataPort, 0, ignored);
        return false;
    }
    acquired_ = true;
    return true;
}

RawPortAccess::~RawPortAccess() {
    if (!acquired_)
        return;
    std::string ignored;
    GrantPort(kEcCommandPort, 0, ignored);
    GrantPort(kEcDataPort, 0, ignored);
}

std::uint8_t RawPortAccess::ReadPort(std::uint16_t port) {
    return inb(port);
}

void RawPortAccess::WritePort(std::uint16_t port, std::uint8_t value) {
    outb(value, port);
}

#else

bool RawPortAccess::Acquire(std::string& error) {
    error = "raw EC port I/O needs an x86 processor; use --backend sim";
    return false;
}

RawPortAccess::~RawPortAccess() = default;

std::uint8_t RawPortAccess::ReadPort(std::uint16_t) {
    return 0xFF;
}

void RawPortAccess::WritePort(std::uint16_t, std::uint8_t) {}

#endif

}  // namespace orvane
