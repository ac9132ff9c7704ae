/*
 * Forks a child that sits in one poll loop between clients and the driver. The constructor
 * prepares what the child needs before the fork: both addresses, the shared counts, the listening
 * socket and the receive buffer. The child adds to the counts and the parent reads them through
 * Requests and ListReads; the destructor stops the child before it unmaps them.
 */
#include "device_request_counter.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "orvane_wire.h"

namespace benchsupport {
namespace {

namespace wire = orvane::wire;

constexpr int kMostConnections = 16;

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The strict bound leaves room for the terminating zero: a path of exactly sizeof sun_path
    // characters is refused, one character less fits.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The relay's loop, in the child: system calls only, on buffers made before the fork.
[[noreturn]] void Relay(int listener, const sockaddr_un& driver,
                        std::atomic<std::uint64_t>& requests, std::atomic<std::uint64_t>& listReads,
                        unsigned char* buffer, std::size_t bufferSize) {
    pollfd fds[1 + 2 * kMostConnections];
    int pairs = 0;  // fds[1 + 2i] the client, fds[2 + 2i] its driver connection
    fds[0] = {listener, POLLIN, 0};
    for (;;) {
        if (poll(fds, static_cast<nfds_t>(1 + 2 * pairs), -1) < 0)
            continue;
        if ((fds[0].revents & POLLIN) != 0 && pairs < kMostConnections) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int upstream = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
                if (upstream >= 0 && connect(upstream, reinterpret_cast<const sockaddr*>(&driver),
                                             sizeof driver) == 0) {
                    fds[1 + 2 * pairs] = {client, POLLIN, 0};
                    fds[2 + 2 * pairs] = {upstream, POLLIN, 0};
                    ++pairs;
                } else {
                    if (upstream >= 0)
                        close(upstream);
                    // Closing the client lets it see the connection end instead of waiting for
                    // replies with no driver behind them.
                    close(client);
                }
            }
        }
        for (int i = 0; i < pairs; ++i) {
            pollfd& client = fds[1 + 2 * i];
            pollfd& upstream = fds[2 + 2 * i];
            bool closed = false;
            for (int side = 0; side < 2 && !closed; ++side) {
                pollfd& from = side == 0 ? client : upstream;
                pollfd& to = side == 0 ? upstream : client;
                if ((from.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                // The sockets keep message boundaries, so one recv takes one message and one send
                // passes it on; 0 (the peer closed, or an empty message) and -1 both end the pair.
                const ssize_t n = recv(from.fd, buffer, bufferSize, 0);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                // Only the client's side is counted, and the length is checked before the header
                // words are read. Counting comes before the send, so a request is in the counts by
                // the time its reply can reach the client.
                if (side == 0 && static_cast<std::size_t>(n) >= wire::kRequestHeaderSize &&
                    wire::GetU32(buffer) == wire::kMajorDeviceControl) {
                    requests.fetch_add(1);
                    if (wire::GetU32(buffer + 4) == wire::kIoctlEcReadBytes)
                        listReads.fetch_add(1);
                }
                if (send(to.fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    closed = true;
            }
            if (closed) {
                close(client.fd);
                close(upstream.fd);
                // The last pair fills the gap, and stepping i back makes the loop look at it in
                // this same round. With three pairs and i = 0, fds[5] and fds[6] move to fds[1]
                // and fds[2], and i = 0 is visited again.
                --pairs;
                fds[1 + 2 * i] = fds[1 + 2 * pairs];
                fds[2 + 2 * i] = fds[2 + 2 * pairs];
                --i;
            } else {
                client.revents = 0;
                upstream.revents = 0;
            }
        }
    }
}

}  // namespace

DeviceRequestCounter::DeviceRequestCounter(std::string path, std::string driverPath)
    : path_(std::move(path)) {
    sockaddr_un own{};
    sockaddr_un driver{};
    if (!FillAddress(path_, own) || !FillAddress(driverPath, driver))
        return;
    // MAP_SHARED makes the child's additions visible here; after the fork a private mapping would
    // be a separate copy in each process.
    void* shared =
        mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return;
    counts_ = new (shared) Counts();
    // A socket file left by an earlier run would make bind fail.
    unlink(path_.c_str());
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0 ||
        listen(listener, 16) != 0) {
        close(listener);
        return;
    }
    const std::size_t bufferSize = wire::kMaxMessageSize;
    auto* buffer = new unsigned char[bufferSize];
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Ends with the benchmark, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, no signal would come; the changed parent
        // pid shows that case.
        if (getppid() != parent)
            _exit(0);
        Relay(listener, driver, counts_->requests, counts_->listReads, buffer, bufferSize);
    }
    // These are the parent's copies; the child keeps its own buffer and listener.
    delete[] buffer;
    close(listener);
    pid_ = pid > 0 ? pid : -1;
}

DeviceRequestCounter::~DeviceRequestCounter() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!path_.empty())
        unlink(path_.c_str());
    if (counts_ != nullptr)
        munmap(counts_, sizeof(Counts));
}

std::uint64_t DeviceRequestCounter::Requests() const {
    return counts_ != nullptr ? counts_->requests.load() : 0;
}

std::uint64_t DeviceRequestCounter::ListReads() const {
    return counts_ != nullptr ? counts_->listReads.load() : 0;
}

}  // namespace benchsupport
