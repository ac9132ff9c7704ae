// What processes cost while they wait: their wake-ups (voluntary and involuntary context
// switches of all their threads, from /proc/PID/task/*/status) and the CPU they ran (the
// scheduler's run time, /proc/PID/task/*/schedstat, in nanoseconds). Threads that end between
// two samples take their counts with them, so sample processes whose threads stay.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace benchsupport {

struct ProcessActivity {
    std::uint64_t wakeUps = 0;
    std::uint64_t cpuNs = 0;
};

// The sum over the given processes; nothing when one of them cannot be read (it ended).
std::optional<ProcessActivity> ActivityOf(const std::vector<pid_t>& pids);
// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent);

}  // namespace benchsupport
