// An EcAccess that never keeps its caller waiting on a stalled driver.
//
// The monitor cycle runs on the program's event loop, which must go on counting the shutdown
// countdown, handling signals and window events while a driver hangs (stopped, wedged on its
// EC, or busy with other programs' requests). This decorator runs the reads and the version
// query of the EC access it wraps on a worker thread of its own and waits for each one at most
// until its budget is spent: kCallBudget per call, and kTickBudget for the one job that holds
// all the reads of a working tick (RunTick: one handoff to the worker per tick, not one per
// byte). Inside that job a read that would start after the tick's budget is spent fails at once.
// A call not answered in time fails, reported as not reaching the driver; while the worker is
// still held by it, further calls fail at once without waiting; when the driver answers again
// the worker is free and calls go through.
//
// Open() runs on the caller's thread: the library may install and start the driver and show
// its message boxes, which belong to the caller (and, on the desktop, must be able to reach
// the window thread that would otherwise be waiting here).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "manager/core/ec_access.h"

namespace tesl {

inline constexpr std::chrono::milliseconds kCallBudget{400};
inline constexpr std::chrono::milliseconds kTickBudget{400};

class GuardedEcAccess final : public EcAccess {
  public:
    explicit GuardedEcAccess(std::unique_ptr<EcAccess> inner,
                             std::chrono::milliseconds callBudget = kCallBudget,
                             std::chrono::milliseconds tickBudget = kTickBudget);
    // Does not wait for a worker that is still held by a stalled call: the worker ends on its
    // own once that call returns.
    ~GuardedEcAccess() override;
    GuardedEcAccess(const GuardedEcAccess&) = delete;
    GuardedEcAccess& operator=(const GuardedEcAccess&) = delete;

    bool Open() override;
    bool ReadByte(std::uint16_t address, std::uint8_t& data) override;
    bool GetVersions(std::string& driverVersion, std::string& libraryVersion) override;
    bool Reachable() const override;
    bool RunTick(std::function<void(EcByteReader&)> reads) override;

    // True while a call that ran out of its budget still holds the worker.
    bool Stalled() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    const std::chrono::milliseconds callBudget_;
    const std::chrono::milliseconds tickBudget_;
};

}  // namespace tesl
