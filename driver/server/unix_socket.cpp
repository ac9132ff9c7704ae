/*
 * Opens listening and client sockets on file-system paths and sends text over them. ListenUnix
 * works in a fixed order: check the path, make the folder, clear a stale file, bind under a tight
 * umask, then open access to the group. ConnectUnix doubles as the probe that tells a live socket
 * from a leftover one. A returned descriptor belongs to the caller.
 */
#include "server/unix_socket.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvane {
namespace {

// sun_path is a fixed array that must hold the closing NUL too: with its 108 bytes on Linux a path
// of 107 characters passes and one of 108 is refused.
bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string Reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// A socket file outlives the process that bound it and would make the next bind fail. lstat does
// not follow links, so a symbolic link counts as not a socket and stays.
bool ClearStalePath(const std::string& path, int type, std::string& error) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return true;  // nothing there
    if (!S_ISSOCK(info.st_mode)) {
        error = path + " exists and is not a socket; not touching it";
        return false;
    }
    const int probe = ConnectUnix(path, type);
    if (probe >= 0) {
        close(probe);
        error = "another daemon already serves " + path;
        return false;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = Reason("cannot remove the stale socket", path);
        return false;
    }
    return true;
}

// The group changes before the mode, so 0660 never applies to the group the file was created with.
// A failed step ends at the 0600 below.
void ApplyAccess(const std::string& path, const char* groupName, SocketAccess& access) {
    access.groupShared = false;
    if (const group* g = getgrnam(groupName); g == nullptr) {
        access.note =
            std::string("group ") + groupName + " does not exist; the socket is for this user only";
    } else if (chown(path.c_str(), static_cast<uid_t>(-1), g->gr_gid) != 0) {
        access.note = std::string("cannot give the socket to group ") + groupName + ": " +
                      std::strerror(errno);
    } else if (chmod(path.c_str(), 0660) == 0) {
        access.groupShared = true;
        return;
    }
    chmod(path.c_str(), 0600);
}

}  // namespace

int ConnectUnix(const std::string& path, int type) {
    sockaddr_un address{};
    if (!FillAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, which has to reach the caller as connect left it.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int ListenUnix(const std::string& path, int type, SocketAccess& access, std::string& error,
               const char* group) {
    sockaddr_un address{};
    if (!FillAddress(path, address)) {
        error = "device path is empty or too long: " + path;
        return -1;
    }
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    if (ec) {
        error = "cannot create folder " + parent.string() + ": " + ec.message();
        return -1;
    }
    if (!ClearStalePath(path, type, error))
        return -1;
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Reason("cannot create socket for", path);
        return -1;
    }
    // Nobody else may connect in the moment between bind and chmod.
    const mode_t previous = umask(0177);
    // bind creates the file with 0777 less the umask, here 0600. The umask belongs to the whole
    // process, so it is put back before the result is looked at.
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    umask(previous);
    if (bound != 0 || listen(fd, 128) != 0) {
        // The message is built before close, which could change errno.
        error = Reason("cannot listen on", path);
        close(fd);
        return -1;
    }
    ApplyAccess(path, group, access);
    return fd;
}

// tv_usec must stay below one million, hence the split: 1500 ms becomes 1 s and 500000 us. Zero
// means no time-out.
void SetSocketTimeouts(int fd, int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// False can come after part of the text has already gone out.
bool SendAll(int fd, std::string_view text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace orvane
