#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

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
std::string RuntimeDir() {
    return EnvOr("XDG_RUNTIME_DIR", "/tmp/orvane-" + std::to_string(getuid()));
}

}  // namespace platform
