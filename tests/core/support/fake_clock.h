// A wall clock that only moves when the test says so.
#pragma once

#include "manager/core/clock.h"

namespace tesl::testing {

class FakeClock final : public Clock {
  public:
    explicit FakeClock(std::int64_t start = 1'800'000'000) : now_(start) {}
    std::int64_t NowSeconds() override { return now_; }
    void Advance(std::int64_t seconds) { now_ += seconds; }
    void Set(std::int64_t seconds) { now_ = seconds; }

  private:
    std::int64_t now_;
};

}  // namespace tesl::testing
