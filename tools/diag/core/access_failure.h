// What a failed EC call means to someone at a panel, and whether the driver was reached at all:
// "EC access lost" (the driver's device is missing, refuses this user, does not reply or closed
// the connection) is told apart from the EC or the driver saying no.
#pragma once

#include <cstdint>
#include <string>

namespace pelmot {

inline constexpr const char* kAccessRestored = "EC access restored";

// True for the last-error values of a call that never reached the driver (the library's one
// classification, quenta::DriverUnreachable).
bool AccessLost(std::uint32_t lastError);

// "EC access lost, the driver closed the connection, error 109", "the EC did not answer,
// error 31", ...
std::string FailureReason(std::uint32_t lastError);

// Follows the EC access through the results of the calls made with it and tells each loss and
// each return once.
class AccessWatch {
  public:
    // The result of one call (its last error when it failed). Returns FailureReason() when the
    // access was lost with this call, kAccessRestored when it is back, else an empty text. A
    // refusal by the EC or the driver counts as access: the driver answered.
    std::string Note(bool succeeded, std::uint32_t lastError);
    bool Lost() const { return lost_; }

  private:
    bool lost_ = false;
};

}  // namespace pelmot
