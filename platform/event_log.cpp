/*
 * Formats an event as one syslog datagram and sends it over a Unix datagram socket that stays
 * connected between calls. WriteSystemLog looks up the socket path on every call, then holds one
 * process-wide mutex while it picks the program name, builds the datagram and sends it, so the
 * descriptor and the name need no locking of their own. A failed send is traced after the mutex is
 * released.
 */
#include "platform/event_log.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "platform/debug_trace.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr const char* kDefaultSyslogSocket = "/dev/log";
constexpr const char* kSyslogSocketOff = "off";
constexpr int kFacilityUser = 1;

// The connection to the system log, reopened when the log's socket was replaced (journald or
// rsyslog restarted) or appeared after the program started.
class SyslogWriter {
  public:
    ~SyslogWriter() { Close(); }

    // False when the datagram was not taken; `why` says why.
    bool Send(const std::string& path, const std::string& datagram, std::string& why) {
        if (path != path_)
            Close();
        // A connection gone stale since the last event fails the first attempt and is closed, and
        // the second connects afresh. A failed connect ends the loop at once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 && !Connect(path, why))
                return false;
            // MSG_DONTWAIT turns a full queue into EAGAIN, so the mutex is not held while a slow
            // log catches up.
            if (::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
                return true;
            why = std::strerror(errno);
            // A busy log drops the event rather than stall the caller; a vanished peer is
            // reconnected once.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EMSGSIZE)
                return false;
            Close();
        }
        return false;
    }

  private:
    bool Connect(const std::string& path, std::string& why) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The equal case is refused too, because the copy below includes the terminating null.
        if (path.size() >= sizeof address.sun_path) {
            why = "socket path too long";
            return false;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            why = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        // Both members are set only once connected, so an open descriptor is always paired with
        // the path it belongs to.
        fd_ = fd;
        path_ = path;
        return true;
    }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        path_.clear();
    }

    int fd_ = -1;
    std::string path_;
};

struct EventLogState {
    std::mutex mutex;
    SyslogWriter writer;
    std::string programName;
};

EventLogState& State() {
    static EventLogState* state = new EventLogState;  // outlives the other statics' destructors
    return *state;
}

std::string RunningProgramName() {
    return program_invocation_short_name != nullptr ? program_invocation_short_name : "tesl";
}

std::string LocalTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The reentrant form fills a local buffer, since SyslogDatagram can also be called without the
    // mutex.
    localtime_r(&now, &tm);
    char text[32];
    // %e pads a one-digit day with a space, as in "Jan  5 07:08:09" in the C locale.
    std::strftime(text, sizeof text, "%b %e %H:%M:%S", &tm);
    return text;
}

}  // namespace

std::string SyslogDatagram(EventSeverity severity, std::string_view program, int pid,
                           std::string_view text) {
    // The priority is facility times 8 plus severity: a Warning gives 1 * 8 + 4, so the line
    // starts with "<12>".
    std::string datagram = "<" + std::to_string(kFacilityUser * 8 + static_cast<int>(severity)) +
                           ">" + LocalTimestamp() + " ";
    datagram += program;
    datagram += "[" + std::to_string(pid) + "]: ";
    // One event is one line: a line break in a detail would forge a second entry.
    for (char ch : text)
        datagram += (ch == '\n' || ch == '\r') ? ' ' : ch;
    return datagram;
}

bool WriteSystemLog(EventSeverity severity, std::string_view text) {
    const std::string socketPath = EnvOr("ORVANE_SYSLOG_SOCKET", kDefaultSyslogSocket);
    // Switched off returns false without a trace line, unlike a failed send.
    if (socketPath == kSyslogSocketOff)
        return false;
    std::string why;
    bool written = false;
    {
        EventLogState& state = State();
        std::lock_guard lock(state.mutex);
        const std::string program =
            state.programName.empty() ? RunningProgramName() : state.programName;
        written =
            state.writer.Send(socketPath, SyslogDatagram(severity, program, getpid(), text), why);
    }
    if (!written)
        DebugTrace("system log: not written (" + why + "): " + std::string(text));
    return written;
}

void SetEventLogProgramName(std::string name) {
    EventLogState& state = State();
    std::lock_guard lock(state.mutex);
    // An empty name brings back the running program's own name.
    state.programName = std::move(name);
}

}  // namespace platform
