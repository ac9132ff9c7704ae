// A file descriptor that another thread can make readable: a thread that waits in poll() on
// its sockets also wakes when there is work for it (an eventfd).
#pragma once

namespace platform {

class WakeEvent {
  public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // -1 when the kernel gave none; waiters then only wait out their time-outs.
    int Fd() const { return fd_; }
    // From any thread; never blocks.
    void Signal();
    // By the waiter, after a wake-up.
    void Drain();
    // Waits until signalled or timeoutMs has passed (without a descriptor: at most 200 ms, so
    // that a signal is not missed for long).
    void Wait(int timeoutMs);

  private:
    int fd_ = -1;
};

}  // namespace platform
