/*
 * Lets one process hold an exclusive flock() on a lock file and talk to later starts through a
 * Unix socket. Acquire() takes the lock and records the process id and mode; when the lock is
 * taken it reads that record back into holder_ instead. The holder then calls Listen(), which
 * needs the lock, and TakeRequest() whenever the descriptor is readable. The other side calls
 * SendRequest(), which derives the same address from the same path and needs no lock. Failures in
 * these steps leave their text in error_.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/debug_trace.h"
#include "platform/paths.h"

namespace platform {
namespace {

// A second start reads the holder's line; the holder writes it right after taking the lock.
constexpr std::chrono::milliseconds kHolderLineWait{1000};
constexpr std::chrono::milliseconds kHolderLinePoll{10};
// A request is one short line; a peer that does not send it at once is dropped.
constexpr int kRequestReadMs = 200;
constexpr std::chrono::milliseconds kConnectRetry{50};
// Bounds answers as well as requests, since SendRequest() reads the reply through the same
// ReadLine().
constexpr std::size_t kMaxRequest = 64;

// Reads errno at the time of the call, so callers build the message before close() or another
// system call can overwrite it.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Tries the folder itself first and climbs only on ENOENT. With just /a present, /a/b/c fails, the
// recursion makes /a/b, and the second mkdir makes c. EEXIST counts as success, which also covers
// another process making the folder in between.
bool MakePrivateFolder(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    if (errno != ENOENT)
        return false;
    const std::size_t cut = dir.rfind('/');
    if (cut == std::string::npos || cut == 0)
        return false;
    return MakePrivateFolder(dir.substr(0, cut)) &&
           (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST);
}

// The socket's address: the file in the runtime folder, or, when that path is too long for a
// socket address, a name in the abstract namespace derived from it (requests are then checked
// against the peer's user).
socklen_t SocketAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Strictly less, to leave room for the terminating zero that memset already put there: with a
    // 108-byte sun_path, a path of 107 bytes still fits.
    if (path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.c_str(), path.size());
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    const std::string name = "orvane-tesl-" + std::to_string(getuid()) + "-" +
                             std::to_string(std::hash<std::string>{}(path));
    // The zero left in the first byte marks an abstract name. Such a name has no terminator and
    // its length is part of it, so the returned length counts that zero and the name but no
    // padding.
    std::memcpy(address.sun_path + 1, name.c_str(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// The kernel supplies these credentials, not the peer's message. A failed lookup counts as another
// user.
bool PeerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == getuid();
}

// Reads one line of at most kMaxRequest bytes within `timeoutMs`.
std::optional<std::string> ReadLine(int fd, int timeoutMs) {
    std::string line;
    // One deadline covers the whole line, so a peer sending a byte at a time cannot stretch the
    // wait; each pass polls only for what is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.size() < kMaxRequest) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[kMaxRequest];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A peer that closes after sending text without a line end still gets that text accepted
        // as a line.
        if (got <= 0)
            return line.empty() ? std::nullopt : std::optional<std::string>(line);
        line.append(buffer, static_cast<std::size_t>(got));
        // Whatever follows the first line end is dropped: "show\nmore" yields "show".
        const std::size_t end = line.find('\n');
        if (end != std::string::npos)
            return line.substr(0, end);
    }
    return std::nullopt;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would by default end the process. A short send resumes at done.
        const ssize_t put = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

// ReadHolder() compares against these same words, so a change here must be made there too.
const char* InstanceModeName(InstanceMode mode) {
    return mode == InstanceMode::Headless ? "headless" : "desktop";
}

SingleInstance::SingleInstance(std::string runtimeDir, std::string name)
    : runtimeDir_(runtimeDir.empty() ? RuntimeDir(&runtimeProblem_) : std::move(runtimeDir)),
      lockPath_(runtimeDir_ + "/" + name + ".lock"),
      socketPath_(runtimeDir_ + "/" + name + ".sock") {}

// The socket file goes while the lock is still held. In the other order a new instance could take
// the lock and bind its own file, which this unlink would then remove.
SingleInstance::~SingleInstance() {
    if (listenFd_ >= 0)
        close(listenFd_);
    if (ownsSocketFile_)
        unlink(socketPath_.c_str());
    if (lockFd_ >= 0)
        close(lockFd_);  // drops the lock
}

SingleInstance::Result SingleInstance::Acquire(InstanceMode mode) {
    if (runtimeDir_.empty()) {
        error_ = runtimeProblem_;
        return Result::Failed;
    }
    if (!MakePrivateFolder(runtimeDir_)) {
        error_ = Errno("cannot make the runtime folder " + runtimeDir_);
        return Result::Failed;
    }
    // There is no O_TRUNC because a second start opens the file before knowing whether it is
    // locked, and would wipe the holder's line. O_CLOEXEC keeps a program started from here from
    // inheriting the descriptor and with it the lock.
    const int fd = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = Errno("cannot open " + lockPath_);
        return Result::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since the calls below may change errno. EWOULDBLOCK alone means another
        // holder; other errors are failures.
        const bool held = errno == EWOULDBLOCK;
        error_ = Errno("cannot lock " + lockPath_);
        close(fd);
        if (!held)
            return Result::Failed;
        // The result is not needed: if no full line appears in time, HeldByOther is still returned
        // and holder_ keeps its defaults, pid 0 and no mode.
        ReadHolder();
        return Result::HeldByOther;
    }
    lockFd_ = fd;
    const std::string line = std::to_string(getpid()) + " " + InstanceModeName(mode) + "\n";
    // Truncating first keeps the tail of a longer earlier line from surviving. A failed write is
    // only traced, because the lock itself is what counts.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, line.data(), line.size(), 0) < 0)
        DebugTrace(Errno("single instance: cannot write " + lockPath_));
    return Result::Acquired;
}

bool SingleInstance::ReadHolder() {
    const auto deadline = std::chrono::steady_clock::now() + kHolderLineWait;
    do {
        const int fd = open(lockPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            char buffer[64] = {};
            const ssize_t got = pread(fd, buffer, sizeof buffer - 1, 0);
            close(fd);
            const std::string text =
                got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
            // A missing line end means the holder has not finished writing, so the loop tries
            // again.
            const std::size_t end = text.find('\n');
            if (end != std::string::npos) {
                const std::string firstLine = text.substr(0, end);
                const std::size_t blank = firstLine.find(' ');
                const std::string pid = firstLine.substr(0, blank);
                const std::string mode =
                    blank == std::string::npos ? std::string() : firstLine.substr(blank + 1);
                char* parsedEnd = nullptr;
                const long value = std::strtol(pid.c_str(), &parsedEnd, 10);
                // The whole field must be a positive number: "1234 desktop" gives 1234, while "12x
                // desktop" gives 0.
                holder_.pid = (parsedEnd != pid.c_str() && *parsedEnd == '\0' && value > 0)
                                  ? static_cast<pid_t>(value)
                                  : 0;
                if (mode == "desktop")
                    holder_.mode = InstanceMode::Desktop;
                else if (mode == "headless")
                    holder_.mode = InstanceMode::Headless;
                return true;
            }
        }
        std::this_thread::sleep_for(kHolderLinePoll);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int SingleInstance::Listen() {
    if (lockFd_ < 0)
        return -1;
    if (listenFd_ >= 0)
        return listenFd_;
    // Non-blocking, so that accept4() in TakeRequest() returns at once if the waiting client has
    // gone.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error_ = Errno("single instance socket");
        return -1;
    }
    sockaddr_un address;
    const socklen_t length = SocketAddress(socketPath_, address);
    const bool file = address.sun_path[0] != '\0';
    // Only the lock holder gets here, so a socket file left by a crashed holder is stale.
    if (file)
        unlink(socketPath_.c_str());
    // bind() creates the socket file with permissions cut by the umask, so 0077 leaves it to the
    // owner. The umask belongs to the whole process and is therefore restored right after.
    const mode_t oldMask = umask(0077);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    umask(oldMask);
    if (!bound || listen(fd, 8) != 0) {
        error_ = Errno("single instance socket " + socketPath_);
        close(fd);
        return -1;
    }
    ownsSocketFile_ = file;
    listenFd_ = fd;
    return fd;
}

std::optional<std::string> SingleInstance::TakeRequest(const std::string& answer) {
    if (listenFd_ < 0)
        return std::nullopt;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> request;
    if (PeerIsThisUser(fd)) {
        request = ReadLine(fd, kRequestReadMs);
        if (request)
            WriteAll(fd, answer + "\n");
    } else {
        DebugTrace("single instance: a request from another user was refused");
    }
    close(fd);
    return request;
}

std::optional<std::string> SingleInstance::SendRequest(const std::string& request,
                                                       std::chrono::milliseconds wait) {
    sockaddr_un address;
    const socklen_t length = SocketAddress(socketPath_, address);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Each attempt takes a new socket, as POSIX leaves a socket's state unspecified after a
        // failed connect().
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error_ = Errno("single instance socket");
            return std::nullopt;
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            std::optional<std::string> reply;
            if (WriteAll(fd, request + "\n")) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                // The reply gets at least 100 ms, even when connecting used up nearly all of the
                // wait.
                reply = ReadLine(fd, static_cast<int>(std::max<long>(left.count(), 100)));
            }
            close(fd);
            if (!reply)
                error_ = "the running Tesl did not answer";
            return reply;
        }
        error_ = Errno("cannot reach the running Tesl at " + socketPath_);
        close(fd);
        // Stops when the next pause would reach the deadline: a wait of 200 ms allows tries at
        // about 0, 50, 100 and 150 ms, and a wait of zero allows one.
        if (std::chrono::steady_clock::now() + kConnectRetry >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kConnectRetry);
    }
}

}  // namespace platform
