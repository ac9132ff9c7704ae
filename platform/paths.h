// Every folder and device path the system uses, each with a Linux default and an environment
// override (so tests and the demo run unprivileged inside a temporary folder).
//
//   ORVANE_DEVICE       device socket of the driver      default /run/orvane/ORVANE
//   ORVANE_KERNEL_DEVICE the kernel driver's device      default /dev/ORVANE
//   ORVANE_SYSTEM_DIR   the "system directory"           default /var/lib/orvane/System32
//                       (the driver file lives in its Drivers folder)
//   ORVANE_SERVICE_DB   service database folder          default /var/lib/orvane/services
//   XDG_CONFIG_HOME     per-user settings                default $HOME/.config
//   XDG_DATA_HOME       per-user private data            default $HOME/.local/share
//   XDG_RUNTIME_DIR     per-user runtime files           default ${TMPDIR:-/tmp}/orvane-<uid>
//                       (the default is used only when it is a folder of this user's, not a
//                       link, mode 0700 (tightened when it is ours); else orvane-<uid>-1 and
//                       on are tried)
#pragma once

#include <string>

namespace platform {

std::string DevicePath();
// The kernel driver's character device ($ORVANE_KERNEL_DEVICE, else /dev/ORVANE).
std::string KernelDevicePath();
std::string SystemDirectory();
std::string ServiceDatabaseDir();
std::string ConfigHome();
std::string DataHome();
// Empty, with the reason in `problem`, when the fallback finds no private folder.
std::string RuntimeDir(std::string* problem = nullptr);

// The environment variable's value when it is set and not empty, else the fallback.
std::string EnvOr(const char* name, const std::string& fallback);

}  // namespace platform
