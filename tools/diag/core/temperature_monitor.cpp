/*
 * Polls the two temperatures on a worker thread and reports them as text. Restart and Stop take
 * control_ and go through StopLocked, which joins the old worker before anything else happens. The
 * report callback must not call either of them, because the worker would then wait for itself.
 */
#include "tools/diag/core/temperature_monitor.h"

#include <optional>

#include "tools/diag/core/page_text.h"

namespace pelmot {

void SteadyPacer::Pause(std::chrono::milliseconds slice) {
    std::unique_lock lock(mutex_);
    // The predicate makes an interrupt that came before the wait count as well, and keeps a
    // spurious wake-up from ending the slice.
    wake_.wait_for(lock, slice, [this] { return interrupted_; });
}

void SteadyPacer::Interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    wake_.notify_all();
}

void SteadyPacer::Rearm() {
    std::lock_guard lock(mutex_);
    interrupted_ = false;
}

TemperatureMonitor::TemperatureMonitor(EcAccess& ec, ReportFn report, MonitorPacer* pacer)
    : ec_(ec), report_(std::move(report)), pacer_(pacer != nullptr ? *pacer : ownPacer_) {}

TemperatureMonitor::~TemperatureMonitor() {
    Stop();
}

void TemperatureMonitor::Restart(int intervalSeconds) {
    std::lock_guard lock(control_);
    StopLocked();
    // StopLocked leaves the pacer interrupted; without this the new worker would poll with no
    // pause between reads.
    pacer_.Rearm();
    running_ = true;
    worker_ = std::thread([this, intervalSeconds] { Work(intervalSeconds); });
}

void TemperatureMonitor::Stop() {
    std::lock_guard lock(control_);
    StopLocked();
}

void TemperatureMonitor::StopLocked() {
    // Cleared before the interrupt, so that a worker woken from its pause finds the flag down and
    // leaves its loops.
    running_ = false;
    pacer_.Interrupt();
    if (worker_.joinable())
        worker_.join();
}

void TemperatureMonitor::Work(int intervalSeconds) {
    // Ten slices of 100 ms make a second, so 5 seconds gives 50 slices; the factor must change
    // together with kMonitorSlice.
    const int slices = intervalSeconds * 10;
    while (running_) {
        PollOnce();
        for (int i = 0; i < slices && running_; ++i)
            pacer_.Pause(kMonitorSlice);
    }
}

void TemperatureMonitor::PollOnce() {
    auto read = [this](std::uint16_t address) -> std::optional<std::uint8_t> {
        EcByteRecord record = MakeRecord(address);
        if (!ec_.ReadByte(record))
            return std::nullopt;
        return record.Data;
    };
    TemperatureTexts texts;
    // The two reads are independent: if one fails, its text is the error and the other still shows
    // its value.
    texts.cpu = TemperatureText(read(kCpuTempAddress));
    texts.system = TemperatureText(read(kSystemTempAddress));
    if (report_)
        report_(texts);
}

}  // namespace pelmot
