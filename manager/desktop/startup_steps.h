// The steps of Tesl's start-up that need no window: the program folder, the Language listing,
// the image base folder and the driver file. Plain C++ over the platform layer, so tests run
// them on folders of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesl {

// The folder of the program file, with exactly one trailing separator: "/opt/tesl/bin/tesl"
// gives "/opt/tesl/bin/", a program at the root "/tesl" gives "/".
std::string ProgramFolderOf(const std::string& programPath);

// Every entry of `languageFolder` but "." and "..", files and folders alike, sorted by name
// (bytewise, so the order is the same on every file system). Empty when the folder is missing.
std::vector<std::string> ListLanguageEntries(const std::string& languageFolder);

// Where the Language folder is: beside the program ("<programFolder>Language") when it exists
// there, else the installed data folder of the program's prefix ("<programFolder>../share/
// tesl/Language"), else the data folder the build was configured for (`installedDataFolder`).
// Returns the folder as it is to be used in the image base folder: "<programFolder>./Language"
// for the one beside the program. Empty when none exists.
std::string FindLanguageFolder(const std::string& programFolder,
                               const std::string& installedDataFolder);

// The image base folder for language index `iLanguage`. An index that names no entry falls back
// to entry 0; without any entry there is no image base folder (nullopt) and no image loads.
struct ImageBaseChoice {
    std::optional<std::string> imageBaseFolder;
    int entryIndex = -1;    // the entry used, -1 for none
    bool fellBack = false;  // `iLanguage` named no entry
};
ImageBaseChoice ChooseImageBaseFolder(const std::string& languageFolder,
                                      const std::vector<std::string>& entries,
                                      std::int32_t iLanguage);

// The driver file step: when "<system folder>/Drivers/orvane.sys" does not exist, copy the
// program's "ORVANE.sys" from `sourceFolder` there ("orvane.sys" as the build names it, or
// "../sbin/orvane.sys" in an installed tree, when that name is missing).
// A missing or empty source copies nothing and is a failure.
enum class DriverFileResult { AlreadyPresent, Copied, CopyFailed };
DriverFileResult CopyDriverFileIfMissing(const std::string& sourceFolder);

// The line written to standard output after a copy, empty when nothing was copied.
inline constexpr const char* kDriverCopiedText = "copy ORVANE.sys to drivers";
inline constexpr const char* kDriverCopyFailedText = "copy ORVANE.sys to drivers Fail!";
const char* DriverFileMessage(DriverFileResult result);

}  // namespace tesl
