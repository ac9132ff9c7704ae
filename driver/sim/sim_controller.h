// The simulated EC's control language: one command per line, used both for scenario files
// (read at daemon start) and for the control socket while the daemon runs. Replies are one
// line, "ok" with any values, or "error" with the reason. driver/README.md lists the commands.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/battery_model.h"
#include "sim/simulated_ec.h"

namespace orvane::sim {

class SimController {
  public:
    explicit SimController(SimulatedEc& ec) : ec_(ec) {}

    std::string Execute(std::string_view line);
    // Runs every command of a scenario file; stops at the first error, naming file and line.
    bool LoadScenario(const std::string& path, std::string& error);
    // Advances simulated time by `realSeconds` times the speed factor, runs the model and the
    // timeline events that fell due.
    void Tick(double realSeconds);

    double SimulatedSeconds();

  private:
    using Args = std::vector<std::string>;
    std::string Dispatch(const Args& args, std::string_view line);
    std::string Set(const Args& args);
    std::string Get(const Args& args);
    std::string Word(const Args& args);
    std::string Fill(const Args& args);
    std::string Fault(const Args& args);
    std::string Battery(const Args& args);
    std::string External(const Args& args);
    std::string PackCommand(const Args& args);
    std::string At(std::string_view line);
    std::string Stats(const Args& args);
    std::string Reset();
    void AdvanceModel(double simSeconds);
    void PublishModel();

    SimulatedEc& ec_;
    std::recursive_mutex mutex_;
    BatteryModel model_;
    bool modelOn_ = false;
    double speed_ = 1.0;
    double simTime_ = 0;
    std::multimap<double, std::string> timeline_;
};

}  // namespace orvane::sim
