#include "sim/control_connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace orvane::sim {
namespace {

bool SendLine(int fd, std::string line) {
    line += '\n';
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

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
        if (pending.size() > kMaxControlLine) {
            SendLine(fd, "error line too long");
            return;
        }
    }
}

}  // namespace orvane::sim
