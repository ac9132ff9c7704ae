// Test double for the power-off request: counts the requests instead of switching anything off.
#pragma once

#include <atomic>

#include "platform/power_off.h"

namespace platform::testing {

class PowerOffRecorder final : public PowerOff {
  public:
    bool RequestPowerOff() override {
        ++requests_;
        return succeed_;
    }
    int Requests() const { return requests_; }
    void SetSucceeds(bool succeed) { succeed_ = succeed; }

  private:
    std::atomic<int> requests_{0};
    bool succeed_ = true;
};

}  // namespace platform::testing
