// What a failed call of the EC library means to the program that made it.
//
// Every export that fails leaves a last-error value (lib/include/quenta.h). The programs care
// about one distinction above all: whether the call ever reached the driver. A call that did
// not (the device is missing or refuses this account, the connection broke, the driver did not
// answer in time) says "EC access lost"; a call the driver answered with a failure (the EC did
// not answer, the request was rejected or is not implemented) means the access works and the
// request was refused. DriverUnreachable() is the one place that tells them apart.
#pragma once

#include <cstdint>
#include <optional>

namespace quenta {

// True for the last-error values of a call that never reached the driver, or whose connection
// to it broke before a well-formed reply came back:
//   2    the device socket is missing or nobody listens on it
//   5    the device socket refuses this account
//   6    the handle is not an open device handle
//   13   the reply was not a well-formed reply message (the connection is out of step)
//   109  the driver closed the connection
//   121  no reply within the device time-out
//   206  the device path does not fit a socket address, so nothing can listen on it
// Everything else (0, 1, 31, 87, 122, 1784, ...) is a refusal: the driver or the EC answered,
// or the library turned down the arguments before sending anything.
bool DriverUnreachable(std::uint32_t lastError) noexcept;

// One failed call: its last-error value and which of the two kinds of failure it is.
class Error {
  public:
    explicit constexpr Error(std::uint32_t lastError) noexcept : code_(lastError) {}

    constexpr std::uint32_t Code() const noexcept { return code_; }
    // The driver was never reached (see DriverUnreachable()).
    bool DriverUnreachable() const noexcept { return quenta::DriverUnreachable(code_); }
    // The driver answered, the EC said no, or the library refused the arguments.
    bool Refused() const noexcept { return !DriverUnreachable(); }

  private:
    std::uint32_t code_;
};

// The outcome of one call: success, or the Error it failed with.
class [[nodiscard]] Result {
  public:
    constexpr Result() noexcept = default;
    explicit constexpr Result(Error error) noexcept : error_(error) {}

    constexpr bool Ok() const noexcept { return !error_.has_value(); }
    explicit constexpr operator bool() const noexcept { return Ok(); }
    // The failure; only for a result that is not Ok().
    constexpr const Error& Failure() const noexcept { return *error_; }
    // The failure's last-error value, 0 for success.
    constexpr std::uint32_t LastError() const noexcept { return error_ ? error_->Code() : 0; }
    bool DriverUnreachable() const noexcept { return error_ && error_->DriverUnreachable(); }
    bool Refused() const noexcept { return error_ && error_->Refused(); }

  private:
    std::optional<Error> error_;
};

}  // namespace quenta
