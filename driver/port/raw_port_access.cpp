/*
 * Gives the process the EC's two I/O ports and moves single bytes through them. Acquire passes its
 * gates in a fixed order, the lock file, the kernel driver check, then ioperm for each port, and a
 * refusal at a later gate undoes the earlier ones. ReadPort and WritePort check nothing
 * themselves, so they need a successful Acquire first. Builds for other processors keep the same
 * class, but its Acquire refuses.
 */
#include "port/raw_port_access.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ORVANE_HAVE_PORT_IO 1
#else
#define ORVANE_HAVE_PORT_IO 0
#endif

namespace orvane {

namespace {

// One daemon at a time may drive the EC: two would interleave their transactions on the
// ports, which no dispatch lock can see. The lock lives as long as the process holds it.
constexpr const char* kDefaultPortLock = "/run/orvane-ec-ports.lock";

std::string PortLockPath() {
    const char* path = std::getenv("ORVANE_PORT_LOCK");
    return (path != nullptr && *path != '\0') ? path : kDefaultPortLock;
}

// Unused where port I/O is compiled out, since only the x86 Acquire calls it.
[[maybe_unused]] std::string IoportsPath() {
    const char* path = std::getenv("ORVANE_IOPORTS");
    return (path != nullptr && *path != '\0') ? path : "/proc/ioports";
}

}  // namespace

// Lines read "  0068-006c : orvane", nested regions indented further.
bool KernelDriverHoldsEcPorts(const std::string& ioportsPath) {
    std::ifstream in(ioportsPath);
    std::string line;
    while (std::getline(in, line)) {
        unsigned first = 0;
        unsigned last = 0;
        char owner[64] = {};
        // The leading space skips the indentation of nested regions. "0068-006c : orvane" gives
        // first 0x68, last 0x6C and the owner; a line without all three fields is passed over.
        if (std::sscanf(line.c_str(), " %x-%x : %63[^\n]", &first, &last, owner) != 3)
            continue;
        const bool covers = (first <= kEcDataPort && kEcDataPort <= last) ||
                            (first <= kEcCommandPort && kEcCommandPort <= last);
        if (covers && std::strcmp(owner, "orvane") == 0)
            return true;
    }
    return false;
}

bool RawPortAccess::LockPorts(std::string& error) {
    const std::string path = PortLockPath();
    // O_CLOEXEC keeps an executed child from inheriting the descriptor, which would hold the lock
    // beyond this process.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot open the EC port lock " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        close(fd);
        error = saved == EWOULDBLOCK
                    ? "another orvane.sys already drives the EC ports (" + path + " is locked)"
                    : "cannot lock the EC ports with " + path + " (" + std::strerror(saved) + ")";
        return false;
    }
    lockFd_ = fd;
    return true;
}

void RawPortAccess::UnlockPorts() {
    // Closing the descriptor releases the flock; the file itself stays. Resetting to -1 makes a
    // repeated call harmless.
    if (lockFd_ >= 0)
        close(lockFd_);
    lockFd_ = -1;
}

#if ORVANE_HAVE_PORT_IO

namespace {

// ioperm acts on the calling thread, and threads created later inherit the grant, so Acquire must
// precede the threads that use the ports.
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
    // A second pass would open the lock file anew and be refused by this object's own flock.
    if (acquired_)
        return true;
    if (!LockPorts(error))
        return false;
    // The module's transactions run under its own lock, which no daemon can see.
    if (KernelDriverHoldsEcPorts(IoportsPath())) {
        error =
            "the kernel driver orvane.ko drives the EC ports (/dev/ORVANE); programs use it "
            "directly, so this daemon is not needed";
        UnlockPorts();
        return false;
    }
    if (!GrantPort(kEcDataPort, 1, error)) {
        UnlockPorts();
        return false;
    }
    if (!GrantPort(kEcCommandPort, 1, error)) {
        // A separate string, so that undoing the first grant cannot overwrite the reason reported
        // for the second.
        std::string ignored;
        GrantPort(kEcDataPort, 0, ignored);
        UnlockPorts();
        return false;
    }
    acquired_ = true;
    return true;
}

RawPortAccess::~RawPortAccess() {
    if (acquired_) {
        std::string ignored;
        GrantPort(kEcCommandPort, 0, ignored);
        GrantPort(kEcDataPort, 0, ignored);
    }
    // Released last, so that another daemon can't take the lock while this one still has the
    // ports.
    UnlockPorts();
}

std::uint8_t RawPortAccess::ReadPort(std::uint16_t port) {
    return inb(port);
}

void RawPortAccess::WritePort(std::uint16_t port, std::uint8_t value) {
    // outb takes the value first, then the port.
    outb(value, port);
}

#else

bool RawPortAccess::Acquire(std::string& error) {
    error = "raw EC port I/O needs an x86 processor; use --backend sim";
    return false;
}

RawPortAccess::~RawPortAccess() {
    UnlockPorts();
}

std::uint8_t RawPortAccess::ReadPort(std::uint16_t) {
    return 0xFF;
}

void RawPortAccess::WritePort(std::uint16_t, std::uint8_t) {}

#endif

}  // namespace orvane
