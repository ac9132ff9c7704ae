// The texts the diagnostic tool shows: the three information pages, the caption, the version
// field and the temperature readings. Pure functions of the blocks, shared by the dialog and
// the command line so that both print exactly the same.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quenta.h"

namespace pelmot {

inline constexpr const char* kProgramName = "Pelmot";
inline constexpr const char* kCaptionPrefix = "Pelmot V11 Model:";
inline constexpr const char* kFwVersionMissing = "EC FW Version N/A";
inline constexpr const char* kVersionsMissing = "Driver or DLL unload ";
inline constexpr const char* kReadFailed = "Error";
inline constexpr const char* kWriteFailed = "Write EC command fail!\n";

// The block's first 8 bytes as text, ending early at a zero byte.
std::string FwVersionText(const SysPowerInfo& info);

// "Pelmot V11 Model:" followed by the firmware text.
std::string CaptionText(const SysPowerInfo& info);

// The version field: library version first, then the driver's; or the "unload" text when the
// versions could not be read.
std::string VersionText(const char* driverVersion, const char* libraryVersion);

// The power page as the boxes it shows, in order: "EC FW Version N/A" first when the firmware
// text is empty, then the page itself.
std::vector<std::string> SysPowerPage(const SysPowerInfo& info);
std::string FunDevPage(const FunDevInfo& info);
std::string HwMonitorPage(const HWMonitorInfo& info);

// A single byte read as the read field shows it: lower-case hex without prefix, or "Error".
std::string ReadResultText(std::optional<std::uint8_t> value);

// A temperature reading of the monitor: "%d oC", or "Error".
std::string TemperatureText(std::optional<std::uint8_t> value);

}  // namespace pelmot
