// A stand-in for orvane.sys in the service manager's tests. Command line as the real daemon:
//   fake_driver_daemon --foreground --backend B --device PATH [--scenario FILE]
// It writes its arguments to PATH.args, then, by FAKE_DRIVER_MODE:
//   serve (default)  serves the device socket: version "V1.4", reads answer 0x5A
//   exit             ends at once with status 3 (a driver that fails to load)
//   silent           runs but never opens its device
// SIGTERM ends it and removes the socket.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "orvane_wire.h"

namespace {

namespace wire = orvane::wire;
volatile std::sig_atomic_t g_stop = 0;

void OnTerminate(int) {
    g_stop = 1;
}

std::vector<std::uint8_t> Answer(const wire::Request& request) {
    switch (request.controlCode) {
        case wire::kIoctlEcGetVersion:
            return wire::EncodeReply(wire::kStatusSuccess,
                                     std::vector<std::uint8_t>{'V', '1', '.', '4', 0});
        case wire::kIoctlEcReadByte: {
            std::vector<std::uint8_t> out = request.input;
            if (out.size() == 3)
                out[2] = 0x5A;
            return wire::EncodeReply(wire::kStatusSuccess, out);
        }
        default:
            return wire::EncodeReply(wire::kStatusSuccess, std::vector<std::uint8_t>{});
    }
}

int Serve(const std::string& device) {
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, device.c_str(), sizeof(address.sun_path) - 1);
    unlink(device.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        return 4;
    }
    std::vector<int> clients;
    while (g_stop == 0) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (int fd : clients)
            fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        if ((fds[0].revents & POLLIN) != 0)
            clients.push_back(accept(listener, nullptr, nullptr));
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            std::vector<std::uint8_t> message(wire::kMaxMessageSize);
            const ssize_t n = recv(fds[i].fd, message.data(), message.size(), 0);
            if (n <= 0) {
                close(fds[i].fd);
                std::erase(clients, fds[i].fd);
                continue;
            }
            message.resize(static_cast<std::size_t>(n));
            const auto request = wire::DecodeRequest(message);
            const auto reply = request ? Answer(*request)
                                       : wire::EncodeReply(wire::kStatusInvalidParameter,
                                                           std::vector<std::uint8_t>{});
            send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }
    unlink(device.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGTERM, OnTerminate);
    std::string device;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc)
            device = argv[i + 1];
    }
    if (device.empty())
        return 2;
    {
        std::ofstream out(device + ".args");
        for (int i = 1; i < argc; ++i)
            out << argv[i] << "\n";
    }
    const char* mode = std::getenv("FAKE_DRIVER_MODE");
    const std::string m = mode != nullptr ? mode : "serve";
    if (m == "exit")
        return 3;
    if (m == "silent") {
        while (g_stop == 0)
            pause();
        return 0;
    }
    return Serve(device);
}
