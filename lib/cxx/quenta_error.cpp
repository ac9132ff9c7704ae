/*
 * Sorts last-error values by a closed list of cases, so a number not listed here, 0 included,
 * falls to the default and makes Error::Refused() true.
 */
#include "lib/cxx/quenta_error.h"

#include "platform/win32_errors.h"

namespace quenta {

bool DriverUnreachable(std::uint32_t lastError) noexcept {
    switch (lastError) {
        case platform::kErrorFileNotFound:
        case platform::kErrorAccessDenied:
        case platform::kErrorInvalidHandle:
        case platform::kErrorInvalidData:
        case platform::kErrorBrokenPipe:
        case platform::kErrorSemTimeout:
        case platform::kErrorFilenameExcedRange:
            return true;
        default:
            return false;
    }
}

}  // namespace quenta
