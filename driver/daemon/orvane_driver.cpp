/*
 * Brings the daemon's parts up in order and takes them down again. DriverEntry picks the port
 * backend, builds the device on it and then opens the sockets; UnloadDriver stops the servers and
 * the clock thread. With the simulated EC, control connections and the clock both work on
 * simController_, while clockMutex_ guards stopping_, the flag that ends the clock.
 */
#include "daemon/orvane_driver.h"

#include <sys/socket.h>

#include <chrono>

#include "platform/debug_trace.h"
#include "server/unix_socket.h"
#include "sim/control_connection.h"

namespace orvane {
namespace {

// How often the simulated EC's clock advances the battery model and its timeline.
constexpr std::chrono::milliseconds kSimClockPeriod{50};

}  // namespace

OrvaneDriver::~OrvaneDriver() {
    UnloadDriver();
}

// On success exactly one of rawPorts_ and simEc_ is set, and DriverEntry picks the port by that.
// The scenario runs before any socket exists, so the first client already meets the state it sets
// up.
bool OrvaneDriver::StartBackend(std::string& error) {
    if (options_.backend == Backend::Raw) {
        rawPorts_ = std::make_unique<RawPortAccess>();
        return rawPorts_->Acquire(error);
    }
    // The counted build marks writes in the address; the timed build's EC tells a write by
    // the data byte that arrives instead of a read.
    simEc_ = std::make_unique<sim::SimulatedEc>(profile_.markWrites);
    simController_ = std::make_unique<sim::SimController>(*simEc_);
    if (!options_.scenario.empty() && !simController_->LoadScenario(options_.scenario, error)) {
        return false;
    }
    return true;
}

bool OrvaneDriver::StartSimControl(std::string& error) {
    SocketAccess access;
    // Listening comes first, so a failure here leaves neither a control server nor a clock thread
    // to stop.
    const int fd = ListenUnix(options_.control, SOCK_STREAM, access, error);
    if (fd < 0)
        return false;
    controlServer_ = std::make_unique<SocketServer>(
        [this](int connection) { sim::ServeControlConnection(*simController_, connection); }, 64);
    controlServer_->Start(fd, options_.control);
    simClock_ = std::thread([this] { RunSimClock(); });
    return true;
}

void OrvaneDriver::RunSimClock() {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    std::unique_lock lock(clockMutex_);
    // The predicate makes wait_for return false on a timeout, which runs a tick, and true once
    // stopping_ is set. The lock is held during Tick, so UnloadDriver waits for a running tick.
    while (!clockStop_.wait_for(lock, kSimClockPeriod, [this] { return stopping_; })) {
        const auto now = Clock::now();
        // Passes the time really elapsed, not the nominal period: a wake after 70 ms advances the
        // model by 0.07 s, so delays do not add up.
        simController_->Tick(std::chrono::duration<double>(now - last).count());
        last = now;
    }
}

bool OrvaneDriver::DriverEntry(std::string& error) {
    if (!StartBackend(error))
        return false;
    PortAccess& port = rawPorts_ ? static_cast<PortAccess&>(*rawPorts_) : *simEc_;
    device_ = std::make_unique<OrvaneDevice>(port, profile_);

    // The control socket comes first: whoever sees the device answer may script the EC.
    if (simController_ && !StartSimControl(error))
        return false;
    SocketAccess access;
    const int fd = ListenUnix(options_.device, SOCK_SEQPACKET, access, error);
    if (fd < 0) {
        // The control server and clock may already be running, so they are stopped before
        // reporting failure.
        UnloadDriver();
        return false;
    }
    if (!access.note.empty())
        platform::DebugTrace("ORVANE: " + access.note);
    DeviceServer::Limits limits;
    limits.perAccount = options_.connectionsPerAccount;
    deviceServer_ = std::make_unique<DeviceServer>(*device_, limits);
    if (!deviceServer_->Start(fd, options_.device, error)) {
        UnloadDriver();
        return false;
    }
    platform::DebugTrace("ORVANE: device " + options_.device + " ready, " +
                         std::string(profile_.versionText));
    return true;
}

// Also runs from the destructor after an explicit call, or after a start that got only part of the
// way, hence the checks for null and joinable.
void OrvaneDriver::UnloadDriver() {
    if (deviceServer_)
        deviceServer_->Stop();
    if (controlServer_)
        controlServer_->Stop();
    if (simClock_.joinable()) {
        {
            // Set under the lock so that the notification cannot fall between the clock's check of
            // stopping_ and its sleep. The lock is released before join, because the clock thread
            // needs it to leave wait_for.
            std::lock_guard lock(clockMutex_);
            stopping_ = true;
        }
        clockStop_.notify_all();
        simClock_.join();
    }
}

}  // namespace orvane
