// The driver as a whole: the port backend, the device, its socket, and for the simulated EC
// the control socket and the clock that drives the battery model.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "daemon/command_line.h"
#include "device/orvane_device.h"
#include "ec/build_profile.h"
#include "port/raw_port_access.h"
#include "server/device_server.h"
#include "server/socket_server.h"
#include "sim/sim_controller.h"
#include "sim/simulated_ec.h"

namespace orvane {

class OrvaneDriver {
  public:
    OrvaneDriver(const BuildProfile& profile, DaemonOptions options)
        : profile_(profile), options_(std::move(options)) {}
    ~OrvaneDriver();

    // Prepares the backend, loads the scenario and creates the device. False with `error`
    // set when the driver cannot start; nothing is left behind then.
    bool DriverEntry(std::string& error);
    // Stops serving and removes the device (and the control socket).
    void UnloadDriver();

  private:
    bool StartBackend(std::string& error);
    bool StartSimControl(std::string& error);
    void RunSimClock();

    const BuildProfile& profile_;
    const DaemonOptions options_;
    std::unique_ptr<RawPortAccess> rawPorts_;
    std::unique_ptr<sim::SimulatedEc> simEc_;
    std::unique_ptr<sim::SimController> simController_;
    std::unique_ptr<OrvaneDevice> device_;
    std::unique_ptr<DeviceServer> deviceServer_;
    std::unique_ptr<SocketServer> controlServer_;

    std::thread simClock_;
    std::mutex clockMutex_;
    std::condition_variable clockStop_;
    bool stopping_ = false;
};

}  // namespace orvane
