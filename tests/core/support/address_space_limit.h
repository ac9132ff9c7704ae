// For tests of a thread that cannot be started: leaves the (death-test child) process too
// little address space for another thread's stack.
#pragma once

#include <sys/resource.h>

#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
#define TESL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESL_ADDRESS_SANITIZER 1
#endif
#endif

namespace tesl::testing {

// Leaves this process about a megabyte of address space beyond what it uses: too little for
// a thread's stack.
inline void LimitAddressSpace() {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit tight{};
    tight.rlim_cur = tight.rlim_max = static_cast<rlim_t>(pages) * 4096 + (1 << 20);
    setrlimit(RLIMIT_AS, &tight);
}

// True where a thread's stack would fit in that megabyte anyway.
inline bool ThreadStacksFitTheMargin() {
    rlimit stack{};
    getrlimit(RLIMIT_STACK, &stack);
    return stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur <= 2u << 20;
}

}  // namespace tesl::testing
