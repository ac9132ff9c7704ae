/*
 * Routes each trace message to the installed sink if there is one, otherwise to the destination
 * that the environment names at that moment. One mutex covers both the swap of the sink and the
 * delivery, so messages go out one at a time.
 */
#include "platform/debug_trace.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex g_traceMutex;
TraceSink g_sink;  // guarded by g_traceMutex

enum class Destination { Off, Stderr, Syslog };

Destination DestinationFromEnvironment() {
    const char* value = std::getenv("ORVANE_TRACE");
    if (value == nullptr)
        return Destination::Off;
    if (std::strcmp(value, "stderr") == 0)
        return Destination::Stderr;
    if (std::strcmp(value, "syslog") == 0)
        return Destination::Syslog;
    return Destination::Off;
}

}  // namespace

void DebugTrace(std::string_view message) {
    std::lock_guard lock(g_traceMutex);
    // The sink runs with the mutex held, so it must not call DebugTrace or SetTraceSink itself.
    if (g_sink) {
        g_sink(message);
        return;
    }
    switch (DestinationFromEnvironment()) {
        case Destination::Off:
            return;
        case Destination::Stderr:
            std::fprintf(stderr, "[trace] %.*s\n", static_cast<int>(message.size()),
                         message.data());
            return;
        case Destination::Syslog: {
            // The view need not end in a null, which %s requires; the copy adds one.
            const std::string text(message);
            syslog(LOG_USER | LOG_DEBUG, "%s", text.c_str());
            return;
        }
    }
}

TraceSink SetTraceSink(TraceSink sink) {
    std::lock_guard lock(g_traceMutex);
    TraceSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

}  // namespace platform
