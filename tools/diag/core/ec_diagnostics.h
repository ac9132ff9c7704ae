// The diagnostics object behind the Pelmot dialog: device handle, the three blocks, the byte
// read and write, the pages, the device switch and the temperature monitor.
//
// It holds no widget. The dialog passes in the box texts and shows what comes back; tests drive
// it directly against a register image.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tools/diag/core/access_failure.h"
#include "tools/diag/core/device_switch.h"
#include "tools/diag/core/ec_access.h"
#include "tools/diag/core/info_blocks.h"
#include "tools/diag/core/temperature_monitor.h"

namespace pelmot {

inline constexpr const char* kTraceNoDevice = "Can't open EC dll";
inline constexpr const char* kTraceNoMemory = "Malloc Memory fail";

enum class StartResult { Ok, NoDevice, NoMemory };

// The monitor interval selector's entries, in order: text and seconds.
struct IntervalEntry {
    const char* text;
    int seconds;
};
inline constexpr std::array<IntervalEntry, 3> kIntervals{{{"1", 1}, {"5", 5}, {"10", 10}}};

class EcDiagnostics {
  public:
    EcDiagnostics(EcAccess& ec, TemperatureMonitor::ReportFn onTemperatures,
                  MonitorPacer* pacer = nullptr, BlockAllocator allocate = AllocateInfoBlocks);
    ~EcDiagnostics();
    EcDiagnostics(const EcDiagnostics&) = delete;
    EcDiagnostics& operator=(const EcDiagnostics&) = delete;

    // Opens the device, allocates the blocks, reads the versions and the function and power
    // blocks. A failure is written to the debug trace; the program then ends with exit code 1.
    StartResult Start();
    // Stops the monitor, frees the blocks and closes the device. Safe to call twice.
    void Close();

    // Texts prepared by Start().
    const std::string& Caption() const { return caption_; }
    const std::string& Version() const { return version_; }
    // The radio's state at start, from FDSC entry 0 of the function block.
    bool RadioAtStart(Radio radio) const;

    // The read field's new text for the high and low box texts.
    std::string Read(const std::string& highText, const std::string& lowText);
    // The message to show after a write, or an empty text when the write succeeded.
    std::string Write(const std::string& dataText, const std::string& highText,
                      const std::string& lowText);

    // The message boxes of each page, in order. Block reads are not checked: a failed read
    // shows what the block held before.
    std::vector<std::string> PowerPage();
    std::string FunDevPageText();
    std::string HwMonitorPageText();

    // A radio's check box changed to `checked`.
    SwitchOutcome SwitchDevice(Radio radio, bool checked);

    // The interval selection changed to entry `index` of kIntervals.
    void RestartMonitor(std::size_t index);
    bool MonitorRunning() const { return monitor_.Running(); }

    // What the calls since the last look told about the EC access: FailureReason() of the call
    // that lost it ("EC access lost, ..."), kAccessRestored when it came back, or an empty
    // text. Each loss and each return is told once; the dialog shows it after the action.
    std::string TakeAccessNotice();

  private:
    // Notes one call's result with the access watch; returns `succeeded`.
    bool Noted(bool succeeded);

    EcAccess& ec_;
    BlockAllocator allocate_;
    InfoBlocks blocks_;
    TemperatureMonitor monitor_;
    bool open_ = false;
    std::string caption_;
    std::string version_;
    AccessWatch access_;
    std::string accessNotice_;
};

}  // namespace pelmot
