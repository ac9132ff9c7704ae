/*
 * Turns the last-error value of a failed EC call into one line of text and reports when the driver
 * becomes unreachable or reachable again. AccessLost decides which errors mean the driver was not
 * reached; both the text's prefix and AccessWatch rest on it.
 */
#include "tools/diag/core/access_failure.h"

#include "lib/cxx/quenta_error.h"
#include "platform/win32_errors.h"

namespace pelmot {
namespace {

std::string ErrorMeaning(std::uint32_t code) {
    switch (code) {
        case platform::kErrorFileNotFound:
            return "the driver's device is missing";
        case platform::kErrorAccessDenied:
            return "access to the driver's device denied";
        case platform::kErrorGenFailure:
            return "the EC did not answer";
        case platform::kErrorInvalidParameter:
            return "the driver rejected the request";
        case platform::kErrorInvalidFunction:
            return "the driver does not implement the request";
        case platform::kErrorSemTimeout:
            return "the driver did not reply in time";
        case platform::kErrorBrokenPipe:
            return "the driver closed the connection";
        default:
            return "error";
    }
}

}  // namespace

bool AccessLost(std::uint32_t lastError) {
    return quenta::DriverUnreachable(lastError);
}

std::string FailureReason(std::uint32_t lastError) {
    return (AccessLost(lastError) ? "EC access lost, " : "") + ErrorMeaning(lastError) +
           ", error " + std::to_string(lastError);
}

std::string AccessWatch::Note(bool succeeded, std::uint32_t lastError) {
    const bool reached = succeeded || !AccessLost(lastError);
    // No change, no text. From the initial state, error 109 gives the loss text once and repeats
    // give nothing; a later error 31 then gives the restored text, because the driver answered.
    if (reached == !lost_)
        return {};
    lost_ = !reached;
    return lost_ ? FailureReason(lastError) : kAccessRestored;
}

}  // namespace pelmot
