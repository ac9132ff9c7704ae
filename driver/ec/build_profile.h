// The two builds of the driver are two configurations of one source. A build takes its whole
// column of this table: the version it answers, how a wait is limited and whether writes carry
// the mark in bit 7 of the address high byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace orvane {

enum class WaitKind {
    Counted,  // a fixed number of status polls per wait
    Timed,    // a one-shot timer per wait
};

struct BuildProfile {
    std::string_view versionText;
    WaitKind waitKind;
    bool markWrites;
};

inline constexpr std::uint32_t kPollBudget = 5000;
// Relative due time of the timed wait: -200000 in 100-ns units.
inline constexpr std::chrono::microseconds kTimedWaitDue{20000};
inline constexpr std::uint8_t kWriteMark = 0x80;

inline constexpr BuildProfile kCountedProfile{"V1.4", WaitKind::Counted, true};  // x64 column
inline constexpr BuildProfile kTimedProfile{"V1.2", WaitKind::Timed, false};     // x86 column

}  // namespace orvane
