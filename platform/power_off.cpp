/*
 * Turns a command line into a chain of commands and runs them in turn until one exits with status
 * 0. A request reads and splits the chain on the caller's thread, then hands it to a detached
 * thread that spawns each command, polls for its exit and collects a text of every outcome. A
 * command that outlasts its limit is left running, and a further thread waits for it so that it
 * does not remain a zombie.
 */
#include "platform/power_off.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/debug_trace.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kDefaultPowerOffChain = "systemctl poweroff || shutdown -h now";
constexpr const char* kChainSeparator = "||";
// An exit is noticed up to about this much late, which is little beside a limit of seconds.
constexpr std::chrono::milliseconds kExitPollInterval{20};

std::string JoinWords(const CommandWords& words) {
    std::string line;
    for (const auto& w : words)
        line += (line.empty() ? "" : " ") + w;
    return line;
}

std::string ExitText(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended abnormally";
}

// Whole seconds are shown as seconds, the rest as milliseconds: 30000 ms gives "30 s", 1500 ms
// gives "1500 ms".
std::string DurationText(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0)
        return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

// A command that gave no answer in time is not killed (it may be the one powering off); it is
// reaped when it ends, or left to the process's end when no thread can wait for it.
void ReapLater(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        DebugTrace("power-off: no thread to wait for pid " + std::to_string(pid));
    }
}

// The outcome of one command, as a text for the result's detail; true when it accepted.
bool RunOne(const CommandWords& words, std::chrono::milliseconds limit, std::string& outcome) {
    // The pointers borrow the strings in `words`, which outlive the spawn call. The list must end
    // with a null pointer, hence the one extra place reserved.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const auto& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp looks the program up in PATH and returns the error number itself, so the text
    // below comes from rc and not from errno.
    const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        outcome = std::string("cannot start: ") + std::strerror(rc);
        return false;
    }
    // The steady clock keeps the limit right when the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            const bool accepted = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            outcome = accepted ? "accepted" : ExitText(status);
            return accepted;
        }
        // An interrupted wait is no failure: it goes on to the deadline check and is tried again
        // after the pause.
        if (done < 0 && errno != EINTR) {
            outcome = std::string("cannot wait: ") + std::strerror(errno);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            outcome = "no answer within " + DurationText(limit);
            ReapLater(pid);
            return false;
        }
        std::this_thread::sleep_for(kExitPollInterval);
    }
}

}  // namespace

// A run of blanks gives no empty words, so "a  b" becomes "a" and "b". The word is cleared after
// the move because a moved-from string has no specified content.
std::vector<std::string> SplitCommandWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char ch : line) {
        if (ch == ' ' || ch == '\t') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(ch);
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

std::vector<CommandWords> SplitCommandChain(const std::string& line) {
    // Starting with one empty command keeps back() valid for the first word.
    std::vector<CommandWords> chain(1);
    for (auto& word : SplitCommandWords(line)) {
        // The separator counts only as a word of its own: "a || b" is two commands, while "a||b"
        // is one command with a single word.
        if (word == kChainSeparator) {
            chain.emplace_back();
        } else {
            chain.back().push_back(std::move(word));
        }
    }
    // "a || || b" leaves an empty command in the middle. Dropping it matters because RunOne takes
    // the first word as the program to start.
    std::erase_if(chain, [](const CommandWords& words) { return words.empty(); });
    return chain;
}

std::vector<CommandWords> PowerOffCommandChain() {
    // Set but empty means "no command": a switched-off power-off never falls back to the real
    // one.
    const char* replaced = std::getenv("TESL_POWEROFF_COMMAND");
    return SplitCommandChain(replaced != nullptr ? replaced : kDefaultPowerOffChain);
}

PowerOffResult RunPowerOffChain(const std::vector<CommandWords>& chain,
                                std::chrono::milliseconds limit) {
    PowerOffResult result;
    if (chain.empty()) {
        result.detail = "no power-off command is set";
        return result;
    }
    for (const auto& words : chain) {
        std::string outcome;
        result.accepted = RunOne(words, limit, outcome);
        // Refusals stay in the text when a later command accepts, so the detail tells the whole
        // course of the chain.
        result.detail += (result.detail.empty() ? "" : "; ") + JoinWords(words) + ": " + outcome;
        if (result.accepted)
            break;
    }
    return result;
}

bool CommandPowerOff::RequestPowerOff(ResultHandler done) {
    auto chain = PowerOffCommandChain();
    try {
        // The thread owns the chain and the callback and captures nothing of this object, so the
        // request does not depend on the object's lifetime.
        std::thread([chain = std::move(chain), done = std::move(done)] {
            const PowerOffResult result = RunPowerOffChain(chain);
            if (done)
                done(result);
        }).detach();
    } catch (const std::system_error& error) {
        DebugTrace(std::string("power-off: no thread for the request: ") + error.what());
        return false;
    }
    return true;
}

}  // namespace platform
