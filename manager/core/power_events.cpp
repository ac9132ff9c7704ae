/*
 * Gives power events their text and severity and passes them to sinks. A table indexed by the
 * event's value holds the wording, so a log line and its severity come from the same row. The
 * fan-out holds plain pointers it does not own, so a sink must be removed before it is destroyed.
 */
#include "manager/core/power_events.h"

#include <algorithm>
#include <iterator>

#include "platform/debug_trace.h"

namespace tesl {
namespace {

// Rows follow the order of the PowerEvent enumerators, which serve as the index; the check below
// compares the counts, not the order.
constexpr PowerEventInfo kEventInfo[] = {
    {"low-power-started", "low-power episode started", EventSeverity::Warning},
    {"low-power-ended", "low-power episode ended", EventSeverity::Notice},
    {"countdown-opened", "shutdown countdown opened", EventSeverity::Warning},
    {"countdown-cancelled", "shutdown countdown cancelled", EventSeverity::Notice},
    {"countdown-closed-by-mains", "shutdown countdown closed by external power",
     EventSeverity::Notice},
    {"power-off-requested", "power-off requested", EventSeverity::Warning},
    {"power-off-accepted", "power-off request accepted", EventSeverity::Notice},
    {"power-off-failed", "power-off request failed", EventSeverity::Error},
    {"ec-access-lost", "EC access lost", EventSeverity::Error},
    {"ec-access-restored", "EC access restored", EventSeverity::Notice},
};
static_assert(std::size(kEventInfo) == std::size(kAllPowerEvents));

class DroppingSink final : public PowerEventSink {
  public:
    void Raise(PowerEvent, std::string_view) override {}
};

}  // namespace

const PowerEventInfo& DescribePowerEvent(PowerEvent event) {
    return kEventInfo[static_cast<std::size_t>(event)];
}

std::string PowerEventText(PowerEvent event, std::string_view detail) {
    std::string text = DescribePowerEvent(event).message;
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    return text;
}

void SystemLogSink::Raise(PowerEvent event, std::string_view detail) {
    const std::string text = PowerEventText(event, detail);
    platform::DebugTrace("event: " + text);
    platform::WriteSystemLog(DescribePowerEvent(event).severity, text);
}

void PowerEventFanOut::Add(PowerEventSink* sink) {
    // A sink added twice is held once, so it hears each event once.
    if (sink != nullptr && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end())
        sinks_.push_back(sink);
}

void PowerEventFanOut::Remove(PowerEventSink* sink) {
    std::erase(sinks_, sink);
}

void PowerEventFanOut::Raise(PowerEvent event, std::string_view detail) {
    // A copy: a sink may remove itself while it is told.
    const std::vector<PowerEventSink*> sinks = sinks_;
    // The copy still calls a sink that another sink removed during this round, so that sink must
    // live until the round ends.
    for (PowerEventSink* sink : sinks)
        sink->Raise(event, detail);
}

PowerEventSink& NoPowerEvents() {
    // Built at the first call and shared by later callers.
    static DroppingSink sink;
    return sink;
}

}  // namespace tesl
