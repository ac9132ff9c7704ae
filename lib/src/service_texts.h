// What the driver installation tells the user (message boxes) and the debug trace.
#pragma once

namespace quenta::texts {

// Holds the fixed wording for installing, opening and starting the driver service as compile-time
// strings, so including it in several source files creates no duplicate definitions. The constants
// up to kStartFailed are worded for the user, and the later ones for the trace. Some texts end in
// a line break and others do not, so code that joins them has to check which kind it has.
inline constexpr const char* kCaption = "Quenta";

// Adjacent literals join with nothing between them, so the space that ends a piece has to stay:
// "is " and "not installed" would otherwise run together.
inline constexpr const char* kNoManagerRights =
    "You do not have rights to access the Service Control Manager and\n the ORVANE driver is "
    "not installed or started. Please ask\n your administrator to install the driver on your "
    "behalf.\n";
inline constexpr const char* kNoServiceRights =
    "You do not have rights to the ORVANE service database";
inline constexpr const char* kInvalidServiceName = "The specified service name is invalid.";
inline constexpr const char* kInstalling =
    "The ORVANE driver does not exist. Installing driver.\nThis can take up to 30 seconds on "
    "some machines...";
inline constexpr const char* kCopying = "Copying orvane.sys to drivers folder";
inline constexpr const char* kInstalled = "Driver successfully installed.\n";
inline constexpr const char* kAlreadyInstalled = "Driver already exists. No action taken.";
inline constexpr const char* kCreateFailed = "Unknown error while creating Service.";
inline constexpr const char* kDone = "Done\n";
inline constexpr const char* kAlreadyRunning = "The ORVANE driver is already running.\n";
// Each doubled backslash prints as one, so the user reads \System32\Drivers.
inline constexpr const char* kStartFailed =
    "Unknown error while starting ORVANE driver service.\nDoes ORVANE.sys exist in your "
    "\\System32\\Drivers Directory?";

// Debug trace only.
inline constexpr const char* kOpening = "ECOpen";
inline constexpr const char* kOpenFailed = "CreateFile fail";
inline constexpr const char* kNoSystemDirectory =
    "Failed to get System Directory. Is System Directory Path > 261 Characters?\nPlease "
    "manually copy driver to your system32/driver directory.";
inline constexpr const char* kCopyFailed =
    "Please manually copy driver to your system32\\driver directory.";
inline constexpr const char* kStarted = "The ORVANE driver has been successfully started.";
// The cases the installation gives up on without a message box of its own; the error number
// follows the text.
inline constexpr const char* kManagerUnavailable = "Service manager not available, error ";
// The trailing space keeps the appended number apart: with 5 it reads "cannot be opened, error 5".
inline constexpr const char* kServiceUnavailable = "ORVANE service cannot be opened, error ";
inline constexpr const char* kStillNotInstalled =
    "ORVANE service still missing after installation, error ";

}  // namespace quenta::texts
