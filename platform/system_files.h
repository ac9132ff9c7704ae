// The system folder and file copies the EC library needs to install the driver.
//
// The system directory is platform::SystemDirectory() (ORVANE_SYSTEM_DIR); its parent is the
// system root that relative service binary paths start from, and its Drivers folder holds the
// driver file.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Writes the system directory and a terminating zero into `buffer`. Returns its length without
// the zero; when `size` is too small, writes nothing and returns the size needed including the
// zero; returns 0 with the last error set when there is no usable system directory. The folder
// and its Drivers folder are made when missing, so that a first installation finds them.
std::uint32_t GetSystemDirectory(char* buffer, std::uint32_t size);

// Copies a file. The target is replaced in one step (a reader or a starting service sees the
// old file or the new one, never a half-written one) and keeps the source's read and execute
// bits; only its owner may write it.
// False with the last error set: 2 source missing, 3 target folder missing, 5 access denied,
// 80 target exists and failIfExists.
bool CopyFile(const std::string& existingFile, const std::string& newFile, bool failIfExists);

}  // namespace platform
