// orvane-simctl: sends commands to a running simulated EC over its control socket.
//   orvane-simctl [--control PATH] COMMAND...    one command, its reply on standard output
//   orvane-simctl [--control PATH]               one command per line from standard input
// Exit status 0 when every reply was "ok", 1 when one was an error, 2 when the socket failed.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/paths.h"
#include "server/unix_socket.h"

namespace {

constexpr int kReplyTimeoutMs = 10000;

// Returns one line without its newline. Bytes received beyond it stay in pending, so a connection
// must pass the same string on each call. False means the peer closed or recv failed, with any
// partial line left in pending.
bool ReadLine(int fd, std::string& pending, std::string& line) {
    for (;;) {
        if (const auto newline = pending.find('\n'); newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return true;
        }
        char chunk[512];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pending.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string control = platform::EnvOr("ORVANE_SIM_CONTROL", platform::DevicePath() + ".ctl");
    // Index of the first command word: 1, or 3 once "--control PATH" has been taken.
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::puts(
            "Usage: orvane-simctl [--control PATH] [COMMAND...]\n"
            "Sends simulated-EC commands (see driver/README.md); without a command, reads\n"
            "one per line from standard input. Default socket: $ORVANE_SIM_CONTROL, else\n"
            "the device path ($ORVANE_DEVICE or /run/orvane/ORVANE) followed by .ctl.");
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "--control") {
        control = argv[2];
        first = 3;
    }
    const int fd = orvane::ConnectUnix(control, SOCK_STREAM);
    if (fd < 0) {
        std::fprintf(stderr, "orvane-simctl: cannot connect to %s: %s\n", control.c_str(),
                     std::strerror(errno));
        return 2;
    }
    orvane::SetSocketTimeouts(fd, kReplyTimeoutMs);
    std::string command;
    // Joins the words with single spaces. The shell has already removed its own quotes, so a
    // quoted text needs a second pair, as in battery name '"X Y"'.
    for (int i = first; i < argc; ++i)
        command += (i > first ? " " : "") + std::string(argv[i]);
    int status = 0;
    std::string pending;
    // Sends one command and waits for its reply before returning. False means the connection is of
    // no more use; an error reply still returns true.
    const auto run = [&](const std::string& line) {
        std::string reply;
        if (!orvane::SendAll(fd, line + "\n") || !ReadLine(fd, pending, reply)) {
            std::fprintf(stderr, "orvane-simctl: no reply from %s\n", control.c_str());
            status = 2;
            return false;
        }
        std::puts(reply.c_str());
        // The first error sticks: replies of ok, error, ok end with status 1.
        if (reply.rfind("ok", 0) != 0 && status == 0)
            status = 1;
        return true;
    };
    if (first < argc) {
        run(command);
    } else {
        std::string line;
        // An error reply does not stop the input, but a failed exchange does, leaving the
        // remaining lines unsent.
        while (std::getline(std::cin, line) && run(line)) {
        }
    }
    close(fd);
    return status;
}
