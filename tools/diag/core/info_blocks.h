// The three information blocks the dialog keeps from start to close and reuses for every read.
#pragma once

#include <functional>
#include <memory>

#include "quenta.h"

namespace pelmot {

struct InfoBlocks {
    std::unique_ptr<FunDevInfo> funDev;
    std::unique_ptr<SysPowerInfo> sysPower;
    std::unique_ptr<HWMonitorInfo> hwMonitor;

    bool Complete() const { return funDev && sysPower && hwMonitor; }
    void Free() {
        funDev.reset();
        sysPower.reset();
        hwMonitor.reset();
    }
};

// Allocates the blocks; false when memory ran out. The blocks start zeroed, so a page of a
// block that was never read successfully shows zeros rather than leftover memory.
using BlockAllocator = std::function<bool(InfoBlocks&)>;
bool AllocateInfoBlocks(InfoBlocks& blocks);

}  // namespace pelmot
