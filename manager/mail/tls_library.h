// Process-wide set-up of the TLS library.
//
// OpenSSL 3 initialises itself once per process and cleans up at exit; its per-session
// "load the tables" calls are no-ops and the old clean-up calls would break any other TLS user
// in the process. So the set-up runs once, and a session only forgets its thread's error queue
// when it ends.
#pragma once

#include <csignal>
#include <string>

namespace tesl::mail {

// Loads the error strings and algorithms once for the whole process; safe from any thread.
bool EnsureTlsLibrary();

// Drops the calling thread's queued TLS errors.
void ForgetTlsThreadErrors();

// The queued TLS errors of this thread as one line for the debug trace, emptying the queue.
std::string DrainTlsErrors();

// OpenSSL writes with write(2), which raises SIGPIPE when the server has gone. While a guard
// lives, SIGPIPE is blocked for the calling thread and a SIGPIPE it caused is discarded, so
// that a closed connection becomes an error code and never ends the process.
class SigpipeGuard {
  public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t previous_{};
    bool wasPending_ = false;
};

}  // namespace tesl::mail
