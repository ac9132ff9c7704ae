// The calling thread's last-error value: every failing call of the platform layer and of the
// EC library sets it (platform/win32_errors.h), and its caller reads it right afterwards.
// It lives in the shared platform library so that every module of a process sees one value.
#pragma once

#include <cstdint>

namespace platform {

void SetLastError(std::uint32_t code) noexcept;
std::uint32_t GetLastError() noexcept;

}  // namespace platform
