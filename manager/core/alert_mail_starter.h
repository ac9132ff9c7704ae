// How the monitor cycle starts a mail without knowing the mail subsystem: the host wires an
// implementation (the alert mail job) in; tests record the calls.
#pragma once

#include <string>

namespace tesl {

class AlertMailStarter {
  public:
    virtual ~AlertMailStarter() = default;
    // Starts one mail job on its own thread and returns at once. mode 1 is an alert mail with
    // the given alert text, mode 0 a test mail. A start while a job runs does nothing.
    virtual void StartMailJob(int mode, const std::string& alertText) = 0;
};

}  // namespace tesl
