// The lean floor of one request and its reply between two processes: a forked echo process on
// a SOCK_SEQPACKET socket pair that answers each message with a reply of a fixed size, both
// sides with one stack buffer and nothing but send and receive.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace benchsupport {

class EchoPeer {
  public:
    explicit EchoPeer(std::size_t replySize);
    ~EchoPeer();
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // One request of `requestSize` bytes and its reply; false when either failed or the reply
    // had the wrong size.
    bool RoundTrip(std::size_t requestSize);

  private:
    std::size_t replySize_;
    int fd_ = -1;
    pid_t pid_ = -1;
};

// CPU time consumed so far by another process (all its threads), in nanoseconds; -1 when it
// cannot be read.
double ProcessCpuNs(pid_t pid);

}  // namespace benchsupport
