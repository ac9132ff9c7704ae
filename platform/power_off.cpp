#include "platform/power_off.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/debug_trace.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kDefaultPowerOffCommand = "systemctl poweroff";

}  // namespace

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

std::vector<std::string> PowerOffCommandWords() {
    // Set but empty means "no command": a switched-off power-off never falls back to the real
    // one.
    const char* replaced = std::getenv("TESL_POWEROFF_COMMAND");
    return SplitCommandWords(replaced != nullptr ? replaced : kDefaultPowerOffCommand);
}

bool StartDetachedCommand(const std::vector<std::string>& words) {
    if (words.empty()) {
        DebugTrace("power-off: empty command line");
        return false;
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const auto& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        DebugTrace("power-off: cannot start " + words[0] + ": " + std::strerror(rc));
        return false;
    }
    // The request is not waited for, but the child must not linger as a zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool CommandPowerOff::RequestPowerOff() {
    return StartDetachedCommand(PowerOffCommandWords());
}

}  // namespace platform
