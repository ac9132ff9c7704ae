// Debug trace: diagnostics for developers and service staff that the user never sees.
//
// Off by default. The environment variable ORVANE_TRACE selects a destination:
//   ORVANE_TRACE=stderr   one line per message on standard error
//   ORVANE_TRACE=syslog   syslog(3), facility LOG_USER, priority LOG_DEBUG
// Tests install a sink to capture the messages. A message never carries a password or a
// value computed from one; callers are responsible for that.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

void DebugTrace(std::string_view message);

// Replaces the destination for the whole process (nullptr restores the environment's choice).
// Returns the previous sink.
using TraceSink = std::function<void(std::string_view)>;
TraceSink SetTraceSink(TraceSink sink);

}  // namespace platform
