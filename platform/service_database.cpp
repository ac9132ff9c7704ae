#include "platform/service_database.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/detached_process.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/win32_errors.h"

namespace platform {
namespace {

constexpr std::size_t kMaxServiceNameLength = 256;
constexpr mode_t kDatabaseFolderMode = 0755;
// A requested right outside this mask makes the open count as writing. All access, 0xF003F, leaves
// 0xD002A once these bits (0x20015) are masked out, so it needs a writable folder.
constexpr std::uint32_t kManagerReadRights = kScManagerConnect | kScManagerEnumerateService |
                                             0x0010 /* query lock status */ |
                                             0x20000 /* read control */;
// Start (0x0010) and stop (0x0020) are not in this mask, so a handle that may start or stop a
// service needs write access to its entry file.
constexpr std::uint32_t kServiceReadRights = kServiceQueryConfig | kServiceQueryStatus |
                                             0x0008 /* enumerate dependents */ |
                                             0x0080 /* interrogate */ | 0x20000 /* read control */;
// The product installs onto a panel PC: the real ports unless the installer asks for the
// simulated EC (tests, the demo, a developer machine without the EC).
constexpr const char* kDefaultBackend = "raw";

using Entry = std::map<std::string, std::string>;

bool Fail(std::uint32_t code) {
    SetLastError(code);
    return false;
}

ServiceHandle FailHandle(std::uint32_t code) {
    SetLastError(code);
    return kNoServiceHandle;
}

// The name becomes part of four file names and a line of the entry, so separators, the dot names
// and control characters, line breaks among them, are refused.
bool IsValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaxServiceNameLength)
        return false;
    if (name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](unsigned char c) {
        return c == '/' || c == '\\' || c < 0x20 || c == 0x7F;
    });
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 0x7F may have.
std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string EntryPath(const std::string& folder, const std::string& name) {
    return folder + "/" + name + ".service";
}
std::string PidPath(const std::string& folder, const std::string& name) {
    return folder + "/" + name + ".pid";
}
std::string LockPath(const std::string& folder, const std::string& name) {
    return folder + "/" + name + ".lock";
}
std::string LogPath(const std::string& folder, const std::string& name) {
    return folder + "/" + name + ".log";
}

// Asks with the effective user id, which the later file operations use too; plain access() would
// judge by the real one.
bool MayAccess(const std::string& path, int mode) {
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// Splits at the first '=', so "BinaryPath=/a=b" gives "/a=b". Nothing is trimmed, so a blank
// before the '=' becomes part of the key. A repeated key keeps its last value.
bool ReadEntry(const std::string& path, Entry& entry) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        entry[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return true;
}

// An empty value counts as absent: "Backend=" yields the fallback just as a missing line does.
std::string Value(const Entry& entry, const std::string& key, const std::string& fallback = {}) {
    const auto it = entry.find(key);
    return it == entry.end() || it->second.empty() ? fallback : it->second;
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

std::string FormatEntry(const ServiceConfig& config) {
    std::ostringstream out;
    out << "# Service entry of the built-in service manager\n"
        << "Name=" << Upper(config.name) << "\n"
        << "DisplayName=" << config.displayName << "\n"
        << "Type=" << config.serviceType << "\n"
        << "StartType=" << config.startType << "\n"
        << "ErrorControl=" << config.errorControl << "\n"
        << "BinaryPath=" << config.binaryPath << "\n"
        << "Backend=" << EnvOr("ORVANE_DRIVER_BACKEND", kDefaultBackend) << "\n";
    const std::string scenario = EnvOr("ORVANE_DRIVER_SCENARIO", "");
    if (!scenario.empty())
        out << "Scenario=" << scenario << "\n";
    return out.str();
}

// Writes the entry beside its final name and links it into place, so that a reader never sees
// a half-written entry and of two creators exactly one succeeds.
std::uint32_t PlaceNewEntry(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".new." + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << content;
        out.flush();
        if (!out) {
            unlink(temporary.c_str());
            return errno == EACCES ? kErrorAccessDenied : kErrorGenFailure;
        }
    }
    // Sets the mode whatever the umask is, before the entry becomes visible under its final name.
    chmod(temporary.c_str(), 0644);
    // link() fails with EEXIST when the name is taken, where rename() would silently replace the
    // registered entry.
    const bool linked = link(temporary.c_str(), path.c_str()) == 0;
    // Kept before the unlink below, which may overwrite errno.
    const int error = errno;
    unlink(temporary.c_str());
    if (linked)
        return kErrorSuccess;
    if (error == EEXIST)
        return kErrorServiceExists;
    return error == EACCES || error == EPERM ? kErrorAccessDenied : kErrorGenFailure;
}

// Relative binary paths start at the system root, the parent of the system directory.
std::string ResolveBinary(std::string binaryPath) {
    // With a system directory of "/x/System32", "System32\Drivers\a.sys" becomes
    // "/x/System32/Drivers/a.sys".
    std::replace(binaryPath.begin(), binaryPath.end(), '\\', '/');
    if (!binaryPath.empty() && binaryPath[0] == '/')
        return binaryPath;
    // "/x/System32/" names the same folder as "/x/System32"; its root is "/x" either way.
    std::filesystem::path system = std::filesystem::path(SystemDirectory()).lexically_normal();
    if (!system.has_filename())
        system = system.parent_path();
    return (system.parent_path() / binaryPath).string();
}

// Identifies a started service. The system reuses pids, so the binary goes along with the pid into
// the running check and the termination. A pid of -1 means there is no record.
struct RunRecord {
    pid_t pid = -1;
    std::string binary;
};

RunRecord ReadRunRecord(const std::string& folder, const std::string& name) {
    RunRecord record;
    std::ifstream in(PidPath(folder, name));
    // A failed parse may leave 0 in the pid, so a fresh record with -1 is returned instead of the
    // half-filled one.
    if (!(in >> record.pid))
        return {};
    // The extraction stops before the line break; without skipping it, getline would read an empty
    // binary.
    in.ignore(1);
    std::getline(in, record.binary);
    return record;
}

// Replaces a stale record in one step, so a reader finds the old or the new one. The temporary
// name is fixed, which works because the caller holds the service's lock.
bool WriteRunRecord(const std::string& folder, const std::string& name, const RunRecord& r) {
    const std::string path = PidPath(folder, name);
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << r.pid << "\n" << r.binary << "\n";
        if (!out.flush())
            return false;
    }
    return rename(temporary.c_str(), path.c_str()) == 0;
}

bool IsRunning(const RunRecord& record) {
    return IsProcessRunning(record.pid, record.binary);
}

// Cross-process lock of one service, released when the object goes.
class ServiceLock {
  public:
    ServiceLock(const std::string& path, std::chrono::milliseconds timeout) {
        // flock belongs to the open file, so the kernel drops it when the process dies. O_CLOEXEC
        // keeps a launched service from inheriting the descriptor, which would hold the lock for
        // as long as the service runs.
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Polls without blocking so that the deadline can be kept. The first try comes before the
        // deadline check, so even a zero timeout gets one.
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(kDeviceAnswerPollInterval);
        }
        locked_ = true;
    }
    // Closing releases the lock, but the file stays: if it were deleted, a waiter could lock the
    // removed file while a newcomer locks a fresh one.
    ~ServiceLock() {
        if (fd_ >= 0)
            close(fd_);
    }
    ServiceLock(const ServiceLock&) = delete;
    ServiceLock& operator=(const ServiceLock&) = delete;
    bool Held() const { return locked_; }

  private:
    int fd_ = -1;
    bool locked_ = false;
};

bool DeviceAnswers(const std::string& device) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating NUL: where sun_path holds 108 bytes, as on Linux, 107
    // characters is the longest accepted.
    if (device.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, device.c_str(), device.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// The device's folder (/run/orvane by default) does not survive a reboot; the service's
// runtime folder is made before the service starts, as a service manager does.
void MakeDeviceFolder(const std::string& device) {
    const std::filesystem::path folder = std::filesystem::path(device).parent_path();
    std::error_code error;
    if (folder.empty() || std::filesystem::exists(folder, error))
        return;
    // A failure is not reported here; the start goes on and AwaitDevice decides its outcome.
    if (std::filesystem::create_directories(folder, error)) {
        chmod(folder.c_str(), kDatabaseFolderMode);
    }
}

std::uint32_t ErrorFromLaunch(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return kErrorFileNotFound;
        case EACCES:
        case EPERM:
            return kErrorAccessDenied;
        case ENOEXEC:
            return kErrorBadExeFormat;
        default:
            return kErrorProcessAborted;
    }
}

std::vector<std::string> DaemonCommand(const std::string& binary, const Entry& entry,
                                       const std::string& device) {
    std::vector<std::string> argv{binary,      "--foreground",
                                  "--backend", Value(entry, "Backend", kDefaultBackend),
                                  "--device",  device};
    const std::string scenario = Value(entry, "Scenario");
    if (!scenario.empty()) {
        argv.push_back("--scenario");
        argv.push_back(scenario);
    }
    return argv;
}

// Waits until the new service's device accepts a connection; a process that dies first or a
// device that stays silent past the deadline fails the start and leaves nothing running.
bool AwaitDevice(const std::string& device, const RunRecord& record,
                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (DeviceAnswers(device))
            return true;
        if (!IsLaunchedProcessRunning(record.pid, record.binary))
            return Fail(kErrorProcessAborted);
        if (std::chrono::steady_clock::now() >= deadline) {
            TerminateProcess(record.pid, record.binary, kServiceStopTimeout);
            return Fail(kErrorServiceRequestTimeout);
        }
        std::this_thread::sleep_for(kDeviceAnswerPollInterval);
    }
}

}  // namespace

// Handles count up from 1 and are not given out again after a close, so an old handle fails in
// Lookup instead of reaching another object.
ServiceHandle ServiceDatabase::Issue(OpenHandle handle) {
    std::lock_guard lock(mutex_);
    const ServiceHandle id = next_++;
    handles_[id] = std::move(handle);
    return id;
}

// Copies the record out, so the caller can work without the mutex while another thread closes the
// handle. A handle of the wrong kind fails like an unknown one.
bool ServiceDatabase::Lookup(ServiceHandle handle, bool wantManager, OpenHandle& out) {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.isManager != wantManager) {
        return Fail(kErrorInvalidHandle);
    }
    out = it->second;
    return true;
}

void ServiceDatabase::SetStartTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    startTimeout_ = timeout;
}

// Only a request that writes creates the folder. A reading open of a missing folder still
// succeeds, and a later OpenService then reports that the service does not exist.
ServiceHandle ServiceDatabase::OpenSCManager(std::uint32_t desiredAccess) {
    const std::string folder = ServiceDatabaseDir();
    const bool wantsWrite = (desiredAccess & ~kManagerReadRights) != 0;
    std::error_code error;
    if (!std::filesystem::exists(folder, error) && wantsWrite) {
        // Another process may make it at the same moment; what counts is that it is there.
        std::filesystem::create_directories(folder, error);
        if (!std::filesystem::is_directory(folder)) {
            const bool denied = error == std::errc::permission_denied ||
                                error == std::errc::operation_not_permitted ||
                                error == std::errc::read_only_file_system;
            return FailHandle(denied ? kErrorAccessDenied : kErrorDatabaseDoesNotExist);
        }
        // The mode used at creation is cut by the umask; this makes it 0755 in any case.
        chmod(folder.c_str(), kDatabaseFolderMode);
    }
    if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error)) {
        return FailHandle(kErrorDatabaseDoesNotExist);
    }
    if (std::filesystem::exists(folder, error) &&
        !MayAccess(folder, wantsWrite ? (R_OK | W_OK | X_OK) : (R_OK | X_OK))) {
        return FailHandle(kErrorAccessDenied);
    }
    return Issue({true, folder, {}, desiredAccess});
}

ServiceHandle ServiceDatabase::OpenService(ServiceHandle manager, const std::string& name,
                                           std::uint32_t desiredAccess) {
    OpenHandle m;
    if (!Lookup(manager, true, m))
        return kNoServiceHandle;
    if (!IsValidName(name))
        return FailHandle(kErrorInvalidName);
    const std::string key = Upper(name);
    const std::string entry = EntryPath(m.folder, key);
    // Existence is checked before the rights, so that a missing entry is told apart from one the
    // user may not open.
    if (access(entry.c_str(), F_OK) != 0)
        return FailHandle(kErrorServiceDoesNotExist);
    const bool wantsWrite = (desiredAccess & ~kServiceReadRights) != 0;
    if (!MayAccess(entry, wantsWrite ? (R_OK | W_OK) : R_OK)) {
        return FailHandle(kErrorAccessDenied);
    }
    return Issue({false, m.folder, key, desiredAccess});
}

// Registers a service by placing its entry file, then issues a handle with the rights named in the
// configuration. PlaceNewEntry itself detects a duplicate; a separate check beforehand could race
// with another creator.
ServiceHandle ServiceDatabase::CreateService(ServiceHandle manager, const ServiceConfig& config) {
    OpenHandle m;
    if (!Lookup(manager, true, m))
        return kNoServiceHandle;
    if ((m.access & kScManagerCreateService) == 0)
        return FailHandle(kErrorAccessDenied);
    if (!IsValidName(config.name))
        return FailHandle(kErrorInvalidName);
    // A line break in a value would start a new line of the entry and could add or override keys.
    // The name needs no such test, as IsValidName refuses control characters.
    if (config.binaryPath.empty() || HasLineBreak(config.binaryPath) ||
        HasLineBreak(config.displayName)) {
        return FailHandle(kErrorInvalidParameter);
    }
    const std::string key = Upper(config.name);
    const std::uint32_t placed = PlaceNewEntry(EntryPath(m.folder, key), FormatEntry(config));
    if (placed != kErrorSuccess)
        return FailHandle(placed);
    return Issue({false, m.folder, key, config.desiredAccess});
}

// The run record is written last, once the device answers; until then the service's lock alone
// keeps a second starter out.
bool ServiceDatabase::StartService(ServiceHandle service) {
    OpenHandle s;
    if (!Lookup(service, false, s))
        return false;
    if ((s.access & kServiceStart) == 0)
        return Fail(kErrorAccessDenied);
    Entry entry;
    if (!ReadEntry(EntryPath(s.folder, s.name), entry))
        return Fail(kErrorServiceDoesNotExist);
    std::chrono::milliseconds timeout;
    {
        // Copied under the mutex, which is released at once, so other handle calls are not held up
        // while the start waits.
        std::lock_guard lock(mutex_);
        timeout = startTimeout_;
    }
    // The present holder may wait the whole start timeout and then the stop timeout to end a
    // silent process: 10 + 5 = 15 seconds by default. Waiting as long lets a second starter see
    // the outcome rather than a locked database.
    ServiceLock lock(LockPath(s.folder, s.name), timeout + kServiceStopTimeout);
    if (!lock.Held())
        return Fail(kErrorServiceDatabaseLocked);
    // Checked only under the lock, or two starters could both find nothing running.
    if (IsRunning(ReadRunRecord(s.folder, s.name)))
        return Fail(kErrorServiceAlreadyRunning);

    const std::string binary = ResolveBinary(Value(entry, "BinaryPath"));
    if (access(binary.c_str(), F_OK) != 0)
        return Fail(kErrorFileNotFound);
    const std::string device = Value(entry, "Device", DevicePath());
    MakeDeviceFolder(device);
    const LaunchResult launched =
        LaunchDetached(DaemonCommand(binary, entry, device), LogPath(s.folder, s.name));
    if (launched.error != 0)
        return Fail(ErrorFromLaunch(launched.error));
    const RunRecord record{launched.pid, binary};
    if (!AwaitDevice(device, record, timeout))
        return false;
    // StopService finds the process through this record, so a service that cannot be recorded is
    // ended again.
    if (!WriteRunRecord(s.folder, s.name, record)) {
        TerminateProcess(record.pid, record.binary, kServiceStopTimeout);
        return Fail(kErrorAccessDenied);
    }
    return true;
}

// Works from the run record alone, so a service whose entry file has been removed can still be
// stopped through an open handle.
bool ServiceDatabase::StopService(ServiceHandle service) {
    OpenHandle s;
    if (!Lookup(service, false, s))
        return false;
    if ((s.access & kServiceStop) == 0)
        return Fail(kErrorAccessDenied);
    ServiceLock lock(LockPath(s.folder, s.name), kServiceStartTimeout + kServiceStopTimeout);
    if (!lock.Held())
        return Fail(kErrorServiceDatabaseLocked);
    const RunRecord record = ReadRunRecord(s.folder, s.name);
    // Taken before the termination, as it decides the result. The record is removed in both cases,
    // so one left by a service that died is cleared even though the call then fails.
    const bool running = IsRunning(record);
    if (running)
        TerminateProcess(record.pid, record.binary, kServiceStopTimeout);
    unlink(PidPath(s.folder, s.name).c_str());
    return running ? true : Fail(kErrorServiceNotActive);
}

// Forgets the handle only; the service keeps running. Closing a manager leaves its service handles
// usable, since each holds its own copy of the folder.
bool ServiceDatabase::CloseServiceHandle(ServiceHandle handle) {
    std::lock_guard lock(mutex_);
    if (handles_.erase(handle) == 0)
        return Fail(kErrorInvalidHandle);
    return true;
}

// Made on first use; C++ lets only one thread construct a local static.
ServiceDatabase& BuiltInServiceDatabase() {
    static ServiceDatabase database;
    return database;
}

}  // namespace platform
