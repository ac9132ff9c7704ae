// The background temperature monitor: polls the CPU (EC 0x0208) and system (EC 0x020C)
// temperatures every n seconds and hands the two texts to a callback.
//
// At most one worker exists at any time. Restart() and Stop() end the running worker and wait
// for its thread to finish (however long its current EC read takes) before they return, so two
// workers never write the texts at once and no worker outlives the device handle it reads from.
// The callback runs on the worker's thread; a window forwards the texts to its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tools/diag/core/ec_access.h"

namespace pelmot {

inline constexpr std::uint16_t kCpuTempAddress = 0x0208;
inline constexpr std::uint16_t kSystemTempAddress = 0x020C;
// The worker sleeps in slices of this length so that a stop request is seen promptly.
inline constexpr std::chrono::milliseconds kMonitorSlice{100};

struct TemperatureTexts {
    std::string cpu;
    std::string system;
};

// How the worker waits one slice. Interrupt() cuts the current and every later wait short until
// Rearm(); tests replace it to step the worker slice by slice without waiting.
class MonitorPacer {
  public:
    virtual ~MonitorPacer() = default;
    virtual void Pause(std::chrono::milliseconds slice) = 0;
    virtual void Interrupt() = 0;
    virtual void Rearm() = 0;
};

// Waits on the steady clock.
class SteadyPacer final : public MonitorPacer {
  public:
    void Pause(std::chrono::milliseconds slice) override;
    void Interrupt() override;
    void Rearm() override;

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool interrupted_ = false;
};

class TemperatureMonitor {
  public:
    using ReportFn = std::function<void(const TemperatureTexts&)>;

    // `pacer` must outlive the monitor; with nullptr the monitor uses its own SteadyPacer.
    TemperatureMonitor(EcAccess& ec, ReportFn report, MonitorPacer* pacer = nullptr);
    ~TemperatureMonitor();
    TemperatureMonitor(const TemperatureMonitor&) = delete;
    TemperatureMonitor& operator=(const TemperatureMonitor&) = delete;

    // Stops the running worker (waiting for it to end) and starts a new one that polls every
    // `intervalSeconds` seconds.
    void Restart(int intervalSeconds);
    // Stops the running worker and waits for it to end; does nothing when none runs.
    void Stop();
    bool Running() const { return running_.load(); }

  private:
    void Work(int intervalSeconds);
    void PollOnce();
    void StopLocked();

    EcAccess& ec_;
    ReportFn report_;
    SteadyPacer ownPacer_;
    MonitorPacer& pacer_;
    std::mutex control_;  // serialises Restart and Stop
    std::atomic<bool> running_{false};
    std::thread worker_;
};

}  // namespace pelmot
