// The lean floor of a server with many clients: a forked process that listens on a Unix-domain
// SOCK_SEQPACKET socket and serves each connection on a thread of its own, answering every
// message with the reply of one EC byte read (status 0, three bytes: the record it was sent),
// with one stack buffer and nothing but send and receive. The leanest device client reads
// through it as through the daemon.
#pragma once

#include <sys/types.h>

#include <string>

namespace benchsupport {

class ThreadedEchoServer {
  public:
    ThreadedEchoServer();
    ~ThreadedEchoServer();
    ThreadedEchoServer(const ThreadedEchoServer&) = delete;
    ThreadedEchoServer& operator=(const ThreadedEchoServer&) = delete;

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    const std::string& Path() const { return path_; }

  private:
    std::string folder_;
    std::string path_;
    pid_t pid_ = -1;
};

}  // namespace benchsupport
