// The calling thread's last-error value, the counterpart of SetLastError/GetLastError.
// It lives in the shared platform library so that every module of a process sees one value.
#pragma once

#include <cstdint>

namespace platform {

void SetLastError(std::uint32_t code) noexcept;
std::uint32_t GetLastError() noexcept;

}  // namespace platform
