// How a window learns how the mail jobs it started ended, without knowing the job: the job
// offers this beside AlertMailStarter, and a window that finds it adds a listener. The job may
// outlive the window and the window the job: a listener says when it no longer listens.
#pragma once

#include <functional>

namespace tesl::mail {

class MailOutcomeSource {
  public:
    // mode as given to StartMailJob (0 test mail, 1 alert mail); result 0 for a sent mail,
    // else the error code that was reported. Called on the job's thread; returns false when
    // the listener is done, and is then never called again.
    using Listener = std::function<bool(int mode, int result)>;

    virtual ~MailOutcomeSource() = default;
    virtual void AddOutcomeListener(Listener listener) = 0;
};

}  // namespace tesl::mail
