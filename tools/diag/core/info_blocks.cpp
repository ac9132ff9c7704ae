/*
 * Allocates the blocks without exceptions, so running out of memory shows up as a null pointer
 * that Complete detects.
 */
#include "tools/diag/core/info_blocks.h"

#include <new>

namespace pelmot {

bool AllocateInfoBlocks(InfoBlocks& blocks) {
    blocks.funDev.reset(new (std::nothrow) FunDevInfo{});
    blocks.sysPower.reset(new (std::nothrow) SysPowerInfo{});
    blocks.hwMonitor.reset(new (std::nothrow) HWMonitorInfo{});
    return blocks.Complete();
}

}  // namespace pelmot
