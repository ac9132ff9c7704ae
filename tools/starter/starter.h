// Ravlin's one job: open the EC library once with root rights, so that the library installs
// and starts the driver when its device is missing, and end.
#pragma once

namespace ravlin {

inline constexpr const char* kCaption = "Ravlin";
inline constexpr const char* kOpenFailed = "Can't open EC dll";
inline constexpr const char* kNeedsRoot =
    "Ravlin installs and starts the EC driver and must run as root.\n"
    "Run it as root, for example: sudo Ravlin";

// Exit statuses.
inline constexpr int kDeviceOpened = 0;
inline constexpr int kDeviceNotOpened = 1;
inline constexpr int kRefused = 2;

// Runs the starter. `runsAsRoot` is whether the process has root rights; without them it
// refuses before touching the library. The device handle is left open for the process to end.
int RunStarter(bool runsAsRoot);

}  // namespace ravlin
