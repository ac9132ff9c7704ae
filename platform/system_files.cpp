/*
 * Reports the system folder and copies files, turning errno values into Win32 last-error codes. A
 * copy runs in stages: open and check the source, fill a temporary file in the target's folder,
 * set its mode, then put it in place with link or rename. The temporary must be beside the target
 * because both calls work only within one file system. A stage that fails removes the temporary,
 * if one was made, and sets the last error.
 */
#include "platform/system_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/win32_errors.h"

namespace platform {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr std::size_t kCopyChunk = 64 * 1024;
// A copy is readable and runnable as its source was, but writable by its owner only and never
// set-user or set-group: the driver copy is run by root.
constexpr mode_t kCopiedModeBits = 0755;

// Values without a case here, such as ENOSPC or EIO, become kErrorGenFailure.
std::uint32_t ErrorFromFileErrno(int error) {
    switch (error) {
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return kErrorAccessDenied;
        case EEXIST:
            return kErrorFileExists;
        case ENAMETOOLONG:
            return kErrorFilenameExcedRange;
        default:
            return kErrorGenFailure;
    }
}

bool Fail(std::uint32_t code) {
    SetLastError(code);
    return false;
}

// create_directories reports no error for a folder that already exists, so the mode is set then
// too. The chmod is needed because new folders are subject to the umask.
void MakeFolderIfMissing(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    if (!ignored)
        chmod(path.c_str(), kFolderMode);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // write may take only part of the data, so the loop goes on from there; 0 counts as
        // failure, or the loop could spin forever.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CopyContents(int from, int to) {
    std::vector<char> chunk(kCopyChunk);
    for (;;) {
        const ssize_t n = read(from, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!WriteAll(to, chunk.data(), static_cast<std::size_t>(n)))
            return false;
    }
}

// An unpredictable name beside the target, created exclusively (mode 0600 until the copy is
// complete): nothing planted in the folder is followed or truncated.
int CreateTemporaryBeside(const std::string& target, std::string& name) {
    name = target + ".tmp.XXXXXX";
    return mkostemp(name.data(), O_CLOEXEC);
}

}  // namespace

std::uint32_t GetSystemDirectory(char* buffer, std::uint32_t size) {
    const std::string path = SystemDirectory();
    if (path.empty()) {
        SetLastError(kErrorPathNotFound);
        return 0;
    }
    // Counts the terminating zero: a 6-character path needs 7, so size 6 returns 7 and writes
    // nothing, while size 7 copies 7 bytes and returns 6.
    const auto needed = static_cast<std::uint32_t>(path.size() + 1);
    if (buffer == nullptr || size < needed)
        return needed;
    MakeFolderIfMissing(path);
    MakeFolderIfMissing(path + "/Drivers");
    std::memcpy(buffer, path.c_str(), needed);
    return needed - 1;
}

bool CopyFile(const std::string& existingFile, const std::string& newFile, bool failIfExists) {
    const int from = open(existingFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return Fail(ErrorFromFileErrno(errno));
    struct stat source {};
    // Opening a directory read-only succeeds, so this type check is what refuses it.
    if (fstat(from, &source) != 0 || !S_ISREG(source.st_mode)) {
        close(from);
        return Fail(kErrorAccessDenied);
    }
    // Spares a useless copy; the link below still decides if the target appears meanwhile.
    if (failIfExists && access(newFile.c_str(), F_OK) == 0) {
        close(from);
        return Fail(kErrorFileExists);
    }
    std::string temporary;
    const mode_t mode = source.st_mode & kCopiedModeBits;
    const int to = CreateTemporaryBeside(newFile, temporary);
    if (to < 0) {
        const int error = errno;
        close(from);
        // The source is already open, so ENOENT here means that the target's folder is missing.
        return Fail(error == ENOENT ? kErrorPathNotFound : ErrorFromFileErrno(error));
    }
    const bool copied = CopyContents(from, to) && fchmod(to, mode) == 0;
    // close can report a delayed write error, so its result counts before the copy is put in
    // place.
    const bool closed = close(to) == 0;
    close(from);
    if (!copied || !closed) {
        unlink(temporary.c_str());
        return Fail(kErrorGenFailure);
    }
    // link fails with EEXIST when the name is taken, while rename replaces the old file.
    const bool placed = failIfExists ? link(temporary.c_str(), newFile.c_str()) == 0
                                     : rename(temporary.c_str(), newFile.c_str()) == 0;
    // Saved at once because unlink may change errno.
    const int error = errno;
    // A rename took the name away; a link left it beside the target.
    if (failIfExists || !placed)
        unlink(temporary.c_str());
    if (!placed)
        return Fail(ErrorFromFileErrno(error));
    return true;
}

}  // namespace platform
