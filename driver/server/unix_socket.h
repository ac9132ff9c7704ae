// Listening Unix-domain sockets for the device and the simulator's control channel.
//
// The socket file gets mode 0660 and group "orvane" when that group exists (so that members
// of the group, and nobody else, may reach the EC); otherwise it is for the daemon's user
// only (0600).
#pragma once

#include <string>
#include <string_view>

namespace orvane {

struct SocketAccess {
    bool groupShared = false;  // 0660 with group orvane; else 0600
    std::string note;          // why the group could not be used, for the trace
};

// Creates the parent folder if needed, refuses to take over a socket that still answers or a
// path that is not a socket, removes a stale socket file, binds and listens.
// Returns the listening descriptor, or -1 with `error` filled.
// `group` is the group that may share the socket.
inline constexpr const char* kDeviceGroup = "orvane";
int ListenUnix(const std::string& path, int type, SocketAccess& access, std::string& error,
               const char* group = kDeviceGroup);

// Connects to a Unix-domain socket; -1 on failure (errno kept).
int ConnectUnix(const std::string& path, int type);

// Sends all of `text` on a stream socket, retrying partial sends and EINTR, never raising
// SIGPIPE. False when the peer is gone or a time-out hit.
bool SendAll(int fd, std::string_view text);

// Sets both send and receive time-outs on a descriptor, in milliseconds.
void SetSocketTimeouts(int fd, int milliseconds);

}  // namespace orvane
