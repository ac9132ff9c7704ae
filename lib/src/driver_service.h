// Making the EC driver available when its device cannot be opened: register the driver as the
// kernel-driver service "ORVANE" (copying the driver file into the system's Drivers folder
// first) when it is not registered yet, then start it. Every step is reported to the user in
// a message box or to the debug trace; nothing is kept between runs.
#pragma once

namespace quenta {

inline constexpr const char* kServiceName = "ORVANE";
// Binary path stored in the service, relative to the system root.
inline constexpr const char* kServiceBinaryPath = "System32\\Drivers\\orvane.sys";
// The driver file copied from the current directory.
inline constexpr const char* kDriverSourceFile = "orvane.sys";
// Appended to the system directory to name the copy's target.
inline constexpr const char* kDriverTargetSuffix = "/Drivers/orvane.sys";
// The buffer the copy target is built in, the size the system-directory query is given.
inline constexpr unsigned kSystemPathBufferSize = 261;
// How often the service is registered before a service that stays missing is given up.
inline constexpr int kInstallAttempts = 1;

// Returns true when the service was started or was already running.
bool StartDriverService();

// Copies the driver file and registers the service; reports but returns nothing. A copy that
// failed, or had nothing to copy (an empty source is not copied), never reports the driver
// installed.
void InstallDriverService();

}  // namespace quenta
