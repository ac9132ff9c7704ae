// Command line of the driver daemon orvane.sys.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

enum class Backend { Sim, Raw };

inline constexpr std::size_t kDefaultAccountConnections = 1024;

struct DaemonOptions {
    // The real ports, as for every installed service; the simulated EC only when asked for.
    Backend backend = Backend::Raw;
    std::string device;    // the device socket
    std::string control;   // the simulator's control socket (sim backend only)
    std::string scenario;  // scenario file (sim backend only)
    // Device connections one account may hold at once; more are closed at once.
    std::size_t connectionsPerAccount = kDefaultAccountConnections;
    bool foreground = false;
    bool help = false;
};

// `defaultDevice` comes from the platform layer ($ORVANE_DEVICE or /run/orvane/ORVANE).
// Returns nothing with `error` set for an unusable command line.
std::optional<DaemonOptions> ParseCommandLine(const std::vector<std::string>& args,
                                              const std::string& defaultDevice, std::string& error);

std::string UsageText(const std::string& program, const std::string& versionText);

}  // namespace orvane
