#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/debug_trace.h"

namespace platform {
namespace {

std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

// Names tried for the runtime folder's fallback before giving up.
constexpr int kRuntimeFolderNames = 8;

// True when `dir` is, or now is, a folder (not a link) of this user that nobody else may
// enter, as systemd checks a user's runtime folder; one of this user's with looser bits is
// tightened first. In a sticky /tmp nobody else can move or replace it afterwards.
bool PrivateFolderOfOurs(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    if (lstat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid()) {
        return false;
    }
    return (status.st_mode & 077) == 0 || chmod(dir.c_str(), 0700) == 0;
}

}  // namespace

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? std::string(value) : fallback;
}

std::string DevicePath() {
    return EnvOr("ORVANE_DEVICE", "/run/orvane/ORVANE");
}
std::string KernelDevicePath() {
    return EnvOr("ORVANE_KERNEL_DEVICE", "/dev/ORVANE");
}
std::string SystemDirectory() {
    return EnvOr("ORVANE_SYSTEM_DIR", "/var/lib/orvane/System32");
}
std::string ServiceDatabaseDir() {
    return EnvOr("ORVANE_SERVICE_DB", "/var/lib/orvane/services");
}
std::string ConfigHome() {
    return EnvOr("XDG_CONFIG_HOME", HomeDirectory() + "/.config");
}
std::string DataHome() {
    return EnvOr("XDG_DATA_HOME", HomeDirectory() + "/.local/share");
}
std::string RuntimeDir(std::string* problem) {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    const std::string first = EnvOr("TMPDIR", "/tmp") + "/orvane-" + std::to_string(getuid());
    for (int i = 0; i < kRuntimeFolderNames; ++i) {
        const std::string dir = i == 0 ? first : first + "-" + std::to_string(i);
        if (PrivateFolderOfOurs(dir)) {
            if (i > 0)
                DebugTrace("runtime folder: " + first + " is not this user's private folder; " +
                           dir + " is used");
            return dir;
        }
    }
    if (problem != nullptr) {
        *problem = "no private runtime folder: " + first + " and the " +
                   std::to_string(kRuntimeFolderNames - 1) +
                   " names after it are taken by what is not this user's own folder (set "
                   "XDG_RUNTIME_DIR)";
    }
    return {};
}

}  // namespace platform
