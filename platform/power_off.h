// The power-off request of the battery manager: the machine is switched off at once when the
// low-charge countdown runs out.
//
// The command is run without a shell, split into words at blanks:
//   TESL_POWEROFF_COMMAND   replaces the default command, e.g. "echo power-off requested";
//                           set but empty, nothing is run
//   default                 "systemctl poweroff"
// The command is started and not waited for; a command that cannot be started is only traced.
#pragma once

#include <string>
#include <vector>

namespace platform {

class PowerOff {
  public:
    virtual ~PowerOff() = default;
    // Starts the power-off command. True when the command could be started.
    virtual bool RequestPowerOff() = 0;
};

// Runs the command line of TESL_POWEROFF_COMMAND, or the default one.
class CommandPowerOff final : public PowerOff {
  public:
    bool RequestPowerOff() override;
};

// The command line as it will be run, already split into words.
std::vector<std::string> PowerOffCommandWords();

// Splits a command line at blanks and tabs; no quoting, no shell expansion.
std::vector<std::string> SplitCommandWords(const std::string& line);

// Starts argv[0] (searched in PATH) with its arguments, without a shell; the child is reaped in
// the background. True when the program could be started.
bool StartDetachedCommand(const std::vector<std::string>& words);

}  // namespace platform
