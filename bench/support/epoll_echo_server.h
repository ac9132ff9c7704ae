// The lean floor of the daemon's own design with many clients: a forked process that listens on
// a Unix-domain SOCK_SEQPACKET socket, deals the connections in turn to one serving thread per
// processor it may run on (at most 16), each waiting with epoll on its share, and answers every
// message with the reply of one EC byte read (status 0, the record it was sent) built under one
// lock that all threads share, taken once per request: the serialisation the daemon's dispatch
// lock gives, with nothing else around it. Given `work`, it runs it on the record under the
// lock before the reply is built (in the forked process): the same server doing a piece of the
// daemon's own work there.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace benchsupport {

class EpollEchoServer {
  public:
    using Work = std::function<void(std::uint8_t* record)>;
    explicit EpollEchoServer(Work work = {});
    ~EpollEchoServer();
    EpollEchoServer(const EpollEchoServer&) = delete;
    EpollEchoServer& operator=(const EpollEchoServer&) = delete;

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    const std::string& Path() const { return path_; }

  private:
    std::string folder_;
    std::string path_;
    pid_t pid_ = -1;
};

}  // namespace benchsupport
