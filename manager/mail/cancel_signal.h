// A one-shot signal that ends a session's waits at once: the mail job fires it when Tesl
// shuts down, so that an exit never waits out a time-out of several minutes.
#pragma once

namespace tesl::mail {

class CancelSignal {
  public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    // Safe from any thread; stays fired.
    void Fire();
    bool Fired() const;
    // Becomes readable once fired; waits poll it beside their socket.
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
};

}  // namespace tesl::mail
