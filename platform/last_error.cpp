/*
 * Keeps one error code per thread, zero until that thread first sets one.
 */
#include "platform/last_error.h"

namespace platform {
namespace {
thread_local std::uint32_t t_lastError = 0;
}

void SetLastError(std::uint32_t code) noexcept {
    t_lastError = code;
}
std::uint32_t GetLastError() noexcept {
    return t_lastError;
}

}  // namespace platform
