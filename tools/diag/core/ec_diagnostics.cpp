/*
 * Runs one diagnostic session on the EC for the dialog. Start opens the device, fills the blocks
 * and builds the caption and version texts; afterwards each page call reads its block again and
 * formats it, while Read and Write handle a single byte. These later calls pass their result
 * through Noted, which keeps a pending notice until TakeAccessNotice collects it. The monitor
 * polls the same EcAccess on its own thread, so Close ends it first.
 */
#include "tools/diag/core/ec_diagnostics.h"

#include <utility>

#include "platform/debug_trace.h"
#include "tools/diag/core/hex_parse.h"
#include "tools/diag/core/page_text.h"

namespace pelmot {
namespace {

// Keeps only the low eight bits, so "1ff" gives 0xff, and text without a leading hex digit gives
// 0.
std::uint8_t LowByte(const std::string& text) {
    return static_cast<std::uint8_t>(ParseHex(text) & 0xFF);
}

}  // namespace

EcDiagnostics::EcDiagnostics(EcAccess& ec, TemperatureMonitor::ReportFn onTemperatures,
                             MonitorPacer* pacer, BlockAllocator allocate)
    : ec_(ec), allocate_(std::move(allocate)), monitor_(ec, std::move(onTemperatures), pacer) {}

EcDiagnostics::~EcDiagnostics() {
    Close();
}

StartResult EcDiagnostics::Start() {
    if (!ec_.Open()) {
        platform::DebugTrace(kTraceNoDevice);
        return StartResult::NoDevice;
    }
    // Set before the allocation so that the Close on the failure path below also closes the
    // device.
    open_ = true;
    // An allocator passed in by the caller may report success with a block still missing, so both
    // answers are checked before the blocks are dereferenced.
    if (!allocate_(blocks_) || !blocks_.Complete()) {
        platform::DebugTrace(kTraceNoMemory);
        Close();
        return StartResult::NoMemory;
    }
    char driverVersion[kVersionBufferSize] = {};
    char libraryVersion[kVersionBufferSize] = {};
    const bool versions = ec_.GetVersions(driverVersion, libraryVersion);
    // VersionText prints both buffers with %s, so the last byte is forced to zero in case a
    // version fills its buffer.
    driverVersion[kVersionBufferSize - 1] = '\0';
    libraryVersion[kVersionBufferSize - 1] = '\0';
    version_ = versions ? VersionText(driverVersion, libraryVersion) : kVersionsMissing;

    // Results deliberately unchecked: a block that fails keeps its zeroed content.
    ec_.GetFunDevInfo(*blocks_.funDev);
    ec_.GetSysPowerInfo(*blocks_.sysPower);
    // Must follow the power read, since the firmware text comes out of that block; if it is still
    // zeroed, the caption is just the prefix.
    caption_ = CaptionText(*blocks_.sysPower);
    return StartResult::Ok;
}

void EcDiagnostics::Close() {
    // The worker reads through the handle, so it has to be gone before the handle is.
    monitor_.Stop();
    blocks_.Free();
    if (open_) {
        ec_.Close();
        open_ = false;
    }
}

bool EcDiagnostics::RadioAtStart(Radio radio) const {
    // Gives false once Close has freed the block, and for a Start that never got as far as
    // allocating it.
    return blocks_.funDev && RadioIsOn(blocks_.funDev->FDSC[0], radio);
}

std::string EcDiagnostics::Read(const std::string& highText, const std::string& lowText) {
    EcByteRecord record{LowByte(highText), LowByte(lowText), 0};
    // With the device closed Noted is not reached, so a refused call does not count as lost
    // access.
    if (!open_ || !Noted(ec_.ReadByte(record)))
        return ReadResultText(std::nullopt);
    return ReadResultText(record.Data);
}

std::string EcDiagnostics::Write(const std::string& dataText, const std::string& highText,
                                 const std::string& lowText) {
    EcByteRecord record{LowByte(highText), LowByte(lowText), LowByte(dataText)};
    if (!open_ || !Noted(ec_.WriteByte(record)))
        return kWriteFailed;
    return {};
}

std::vector<std::string> EcDiagnostics::PowerPage() {
    if (!blocks_.sysPower)
        return {};
    Noted(ec_.GetSysPowerInfo(*blocks_.sysPower));
    return SysPowerPage(*blocks_.sysPower);
}

std::string EcDiagnostics::FunDevPageText() {
    if (!blocks_.funDev)
        return {};
    Noted(ec_.GetFunDevInfo(*blocks_.funDev));
    return FunDevPage(*blocks_.funDev);
}

std::string EcDiagnostics::HwMonitorPageText() {
    if (!blocks_.hwMonitor)
        return {};
    Noted(ec_.GetHwMonitorInfo(*blocks_.hwMonitor));
    return HwMonitorPage(*blocks_.hwMonitor);
}

SwitchOutcome EcDiagnostics::SwitchDevice(Radio radio, bool checked) {
    if (!open_)
        return SwitchOutcome::ReadFailed;
    const SwitchOutcome outcome = SwitchRadio(ec_, radio, checked);
    Noted(outcome == SwitchOutcome::Written);
    return outcome;
}

void EcDiagnostics::RestartMonitor(std::size_t index) {
    // The index is checked before it is used; index 1, for example, restarts the monitor at 5
    // seconds, and index 3 is ignored.
    if (!open_ || index >= kIntervals.size())
        return;
    monitor_.Restart(kIntervals[index].seconds);
}

std::string EcDiagnostics::TakeAccessNotice() {
    return std::exchange(accessNotice_, std::string());
}

bool EcDiagnostics::Noted(bool succeeded) {
    // The error code is fetched only after a failure, and before any further EC call is made here.
    // A new notice replaces one not yet collected, while an empty one leaves it in place.
    std::string notice = access_.Note(succeeded, succeeded ? 0 : ec_.LastError());
    if (!notice.empty())
        accessNotice_ = std::move(notice);
    return succeeded;
}

}  // namespace pelmot
