/*
 * Cuts the bytes from a control socket into lines, runs each through the controller and sends its
 * reply before taking the next, until the peer closes, a socket call fails or a line grows too
 * long.
 */
#include "sim/control_connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "server/unix_socket.h"

namespace orvane::sim {
namespace {

bool SendLine(int fd, std::string line) {
    line += '\n';
    return SendAll(fd, line);
}

}  // namespace

// Leaves fd open on every return; closing it is up to the caller.
void ServeControlConnection(SimController& controller, int fd) {
    std::string pending;
    char chunk[1024];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (!SendLine(fd, controller.Execute(line)))
                return;
        }
        // Checked after the complete lines are gone, so only an unfinished line counts towards the
        // limit.
        if (pending.size() > kMaxControlLine) {
            SendLine(fd, "error line too long");
            return;
        }
    }
}

}  // namespace orvane::sim
