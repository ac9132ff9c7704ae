// The power-off request of the battery manager: the machine is switched off at once when the
// low-charge countdown runs out.
//
// The request is a chain of commands, each run without a shell and split into words at
// blanks; a word "||" separates them. The first command that accepts the request (ends with
// exit status 0) ends the chain; a command that cannot be started, is refused (another status
// or a signal) or gives no answer within kPowerOffCommandLimit hands over to the next.
//   default                 "systemctl poweroff || shutdown -h now"
//   TESL_POWEROFF_COMMAND   replaces the whole chain, e.g. "echo power-off requested"; set but
//                           empty, nothing is run and the request fails
// The commands run on a thread of the request, so the caller's event loop never waits for
// them; the result is handed to the caller's callback on that thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// How long one command may take to accept or refuse the request before the next one is run.
inline constexpr std::chrono::seconds kPowerOffCommandLimit{30};

struct PowerOffResult {
    bool accepted = false;
    // What each command did, e.g. "systemctl poweroff: exit status 1; shutdown -h now: accepted".
    std::string detail;
};

class PowerOff {
  public:
    using ResultHandler = std::function<void(const PowerOffResult&)>;

    virtual ~PowerOff() = default;
    // Starts the request and returns at once; `done` is called once with the result, from
    // another thread or before this returns. False when the request could not be started at
    // all (no thread for it): nothing was run and `done` is not called; the caller may try
    // again later.
    virtual bool RequestPowerOff(ResultHandler done) = 0;
};

// Runs the chain of TESL_POWEROFF_COMMAND, or the default one.
class CommandPowerOff final : public PowerOff {
  public:
    bool RequestPowerOff(ResultHandler done) override;
};

using CommandWords = std::vector<std::string>;

// The chain as it will be run: each command already split into words.
std::vector<CommandWords> PowerOffCommandChain();
// Splits a command chain at "||" words into commands; empty commands are dropped.
std::vector<CommandWords> SplitCommandChain(const std::string& line);
// Splits a command line at blanks and tabs; no quoting, no shell expansion.
std::vector<std::string> SplitCommandWords(const std::string& line);

// Runs the commands in turn, waiting for each (at most `limit`), until one exits with status
// 0. Blocks the calling thread.
PowerOffResult RunPowerOffChain(const std::vector<CommandWords>& chain,
                                std::chrono::milliseconds limit = kPowerOffCommandLimit);

}  // namespace platform
