/*
 * Finds the folders the program works from and puts the driver file in place, reporting each
 * outcome as a return value instead of throwing or printing. The path steps feed one another: the
 * program folder leads to the Language folder, its sorted listing is indexed by the language
 * setting, and the result is the image base folder. The driver step needs only the program folder,
 * and its result selects the line to print. No state is kept between calls.
 */
#include "manager/desktop/startup_steps.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/system_files.h"

namespace tesl {
namespace {

bool IsDirectory(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool Exists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling symbolic link also counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

// A driver file worth copying: a regular file with something in it.
bool IsDriverFile(const std::string& path) {
    std::error_code ec;
    // On an error file_size returns the largest value, which passes the > 0 test, so ec has to be
    // checked after it.
    return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) > 0 &&
           !ec;
}

}  // namespace

std::string ProgramFolderOf(const std::string& programPath) {
    const std::size_t cut = programPath.rfind('/');
    if (cut == std::string::npos)
        return "./";  // a bare program name: it was started from the current folder
    std::string folder = programPath.substr(0, cut);
    // "/opt//tesl" is cut to "/opt/", which already ends in a separator and gets no second one.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::vector<std::string> ListLanguageEntries(const std::string& languageFolder) {
    std::vector<std::string> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(languageFolder, ec);
    if (ec)
        return entries;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        // An error while stepping ends the listing; the names collected so far are still sorted
        // and returned.
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        if (name != "." && name != "..")
            entries.push_back(name);
    }
    // The language setting is an index into this list, so the order decides which skin a number
    // selects.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string FindLanguageFolder(const std::string& programFolder,
                               const std::string& installedDataFolder) {
    if (IsDirectory(programFolder + "Language"))
        return programFolder + "./Language";
    const std::string besidePrefix = programFolder + "../share/tesl/Language";
    // From "/opt/tesl/bin/" this gives "/opt/tesl/share/tesl/Language", without the "..".
    if (IsDirectory(besidePrefix))
        return std::filesystem::path(besidePrefix).lexically_normal().string();
    if (IsDirectory(installedDataFolder))
        return installedDataFolder;
    return std::string();
}

ImageBaseChoice ChooseImageBaseFolder(const std::string& languageFolder,
                                      const std::vector<std::string>& entries,
                                      std::int32_t iLanguage) {
    ImageBaseChoice choice;
    if (entries.empty() || languageFolder.empty()) {
        choice.fellBack = true;
        return choice;
    }
    std::size_t index = 0;
    // With two entries, 0 and 1 are used as they are; 2 or -1 keeps index 0 and sets fellBack.
    if (iLanguage >= 0 && static_cast<std::size_t>(iLanguage) < entries.size()) {
        index = static_cast<std::size_t>(iLanguage);
    } else {
        choice.fellBack = true;
    }
    choice.entryIndex = static_cast<int>(index);
    choice.imageBaseFolder = languageFolder + "/" + entries[index];
    return choice;
}

DriverFileResult CopyDriverFileIfMissing(const std::string& sourceFolder) {
    char system[256] = {};
    const std::uint32_t length = platform::GetSystemDirectory(system, sizeof system);
    // A length that does not fit the buffer is refused, so a cut-off path never becomes the
    // target.
    if (length == 0 || length >= sizeof system)
        return DriverFileResult::CopyFailed;
    const std::string target = std::string(system) + "/Drivers/orvane.sys";
    if (Exists(target))
        return DriverFileResult::AlreadyPresent;
    // The program's copy of the driver: beside it as the build names it, or in the sbin
    // folder of an installed tree.
    std::string source = sourceFolder + "ORVANE.sys";
    // Each pass stops at a name that exists, even an empty file, which is then refused below. The
    // last candidate is not tested here; IsDriverFile turns it down if it is missing.
    for (const char* other : {"orvane.sys", "../sbin/orvane.sys"}) {
        if (Exists(source))
            break;
        source = sourceFolder + other;
    }
    // An empty file would copy nothing, yet be taken for the driver from then on.
    if (!IsDriverFile(source))
        return DriverFileResult::CopyFailed;
    return platform::CopyFile(source, target, false) ? DriverFileResult::Copied
                                                     : DriverFileResult::CopyFailed;
}

const char* DriverFileMessage(DriverFileResult result) {
    switch (result) {
        case DriverFileResult::Copied:
            return kDriverCopiedText;
        case DriverFileResult::CopyFailed:
            return kDriverCopyFailedText;
        case DriverFileResult::AlreadyPresent:
            break;
    }
    return "";
}

}  // namespace tesl
