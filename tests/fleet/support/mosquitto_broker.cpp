/*
 * Writes a mosquitto.conf into a temporary folder, starts the broker as a child process on a
 * loopback port and reports it as running once that port accepts a connection. The constructor
 * does all of this and throws no error of its own: a failure leaves a text in error_ and no
 * process id, so callers check Running() first. The process id is the shared state: it is positive
 * only while there is a child to signal and to wait for, and Launch() and Stop() keep it so. Port
 * and configuration are fixed at construction, which lets Restart() come back at the same address.
 */
#include "tests/fleet/support/mosquitto_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this; it hands the test's own environment on to the
// children.
extern char** environ;

namespace fleettest {
namespace {

// Full paths are needed because posix_spawn does not search PATH.
constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
constexpr const char* kMosquittoPasswd = "/usr/bin/mosquitto_passwd";

// Waits for the program to end and returns true only for a normal exit with code 0; death by a
// signal counts as failure. The first element must be the program's path.
bool RunQuietly(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end with a null pointer.
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes a real connection and closes it at once. This shows that the broker is listening, which a
// live process alone does not.
bool Accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

bool MosquittoAvailable() {
    return access(kMosquitto, X_OK) == 0;
}

// Binding to port 0 lets the kernel choose a port, and getsockname reads the choice back. The
// result is 0 if a step fails.
std::uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

MosquittoBroker::MosquittoBroker(BrokerOptions options, BrokerTuning tuning)
    : options_(std::move(options)) {
    if (!MosquittoAvailable()) {
        error_ = "mosquitto is not installed (scripts/install-deps.sh)";
        return;
    }
    port_ = FreeLoopbackPort();
    std::ofstream config(dir_ / "mosquitto.conf");
    if (geteuid() == 0)
        config << "user root\n";  // stay able to read the test's private folder
    config << "persistence false\n"
           << "log_dest file " << (dir_ / "mosquitto.log") << "\n"
           << "log_type " << (tuning.quiet ? "error" : "all") << "\n"
           << tuning.extraConfig << "listener " << port_ << " 127.0.0.1\n";
    // These options belong to the listener declared last, so they must follow the listener line.
    if (options_.tls)
        config << "certfile " << options_.cert << "\nkeyfile " << options_.key << "\n";
    if (options_.tls && !options_.clientCa.empty())
        config << "cafile " << options_.clientCa << "\nrequire_certificate true\n";
    if (!options_.user.empty()) {
        // -c creates the password file and -b takes the password from the command line instead of
        // asking for it.
        if (!RunQuietly({kMosquittoPasswd, "-b", "-c", dir_ / "passwords", options_.user,
                         options_.password})) {
            error_ = "mosquitto_passwd failed";
            return;
        }
        chmod((dir_ / "passwords").c_str(), 0600);
        config << "allow_anonymous false\npassword_file " << (dir_ / "passwords") << "\n";
    } else {
        config << "allow_anonymous true\n";
    }
    // Writes out the buffered lines before the broker reads the file; otherwise the stream would
    // be closed only when the constructor ends.
    config.close();
    Launch();
}

MosquittoBroker::~MosquittoBroker() {
    Stop();
}

std::string MosquittoBroker::Url() const {
    return (options_.tls ? "mqtts://localhost:" : "mqtt://127.0.0.1:") + std::to_string(port_);
}

bool MosquittoBroker::Launch() {
    const std::string config = dir_ / "mosquitto.conf";
    const std::string log = dir_ / "stderr.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The broker's error output goes to a file so that a failed start can quote it. Appending
    // keeps the text of earlier starts across Restart().
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> args = {const_cast<char*>(kMosquitto), const_cast<char*>("-c"),
                               const_cast<char*>(config.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, kMosquitto, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        error_ = "cannot start mosquitto";
        return false;
    }
    // Tries the port every 20 ms for up to 20 seconds. Each round also looks for an early end of
    // the child, so a bad configuration fails at once and not after the full wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(port_))
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped here, so its id must be forgotten: the system may give the
            // number to another process, which Stop() would then signal.
            pid_ = -1;
            std::ifstream in(log);
            error_ = "mosquitto ended: " + std::string(std::istreambuf_iterator<char>(in), {});
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "mosquitto did not listen in time";
    Stop();
    return false;
}

// Does nothing without a child, so the destructor may follow an explicit Stop() or a failed start.
void MosquittoBroker::Stop() {
    if (pid_ <= 0)
        return;
    // A process halted by SIGSTOP does not act on SIGTERM until it is continued; without this the
    // wait below would run its full 10 seconds and end in SIGKILL.
    if (paused_)
        Resume();
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // Waiting also reaps the child, so no zombie is left and the port is released before Restart()
    // launches again.
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

bool MosquittoBroker::Restart() {
    Stop();
    return Launch();
}

void MosquittoBroker::Pause() {
    if (pid_ > 0 && !paused_) {
        kill(pid_, SIGSTOP);
        paused_ = true;
    }
}

void MosquittoBroker::Resume() {
    if (pid_ > 0 && paused_) {
        kill(pid_, SIGCONT);
        paused_ = false;
    }
}

}  // namespace fleettest
