// The fleet link of one unit, as its host uses it on the host's own thread: Observe() from a
// timer (every 500 ms) publishes the status when something a person would see has changed and
// at least once a minute; Report() publishes a power event. Neither waits for the broker: both
// only queue for the publisher thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "manager/core/battery_snapshot.h"
#include "manager/core/clock.h"
#include "manager/fleet/fleet_event.h"
#include "manager/fleet/fleet_publisher.h"
#include "manager/fleet/fleet_settings.h"
#include "manager/fleet/unit_status.h"

namespace tesl::fleet {

inline constexpr std::chrono::seconds kStatusHeartbeat{60};
inline constexpr std::chrono::milliseconds kObservePeriod{500};

class FleetLink {
  public:
    FleetLink(FleetSettings settings, Clock& clock, PublisherTimings timings = {},
              std::function<void(const std::string&)> log = nullptr);

    void Start() { publisher_.Start(); }
    void Observe(const BatterySnapshot& snapshot, const CountdownView& countdown,
                 const std::string& address);
    void Report(FleetEvent event, const EventFacts& facts);
    // The offline status, then a clean disconnect; bounded.
    void Stop();

    const FleetPublisher& Publisher() const { return publisher_; }
    std::uint64_t StatusesQueued() const { return statusesQueued_; }

  private:
    FleetSettings settings_;
    Clock& clock_;
    FleetPublisher publisher_;
    std::optional<UnitStatus> lastQueued_;
    std::uint64_t statusesQueued_ = 0;
    bool stopped_ = false;
};

// Turns what a host shows into power events until the core reports them itself: the low-power
// flag, the countdown's opening and closing (closed with external power present: by mains;
// else by the operator) and the power-off request.
class PowerEventWatcher {
  public:
    struct Seen {
        bool lowPower = false;
        bool countdownOpen = false;
        bool powerOffRequested = false;
        bool externalPower = false;
        std::int32_t totalPercent = 0;
    };
    explicit PowerEventWatcher(std::function<void(FleetEvent, const EventFacts&)> report)
        : report_(std::move(report)) {}
    void Observe(const Seen& now);

  private:
    std::function<void(FleetEvent, const EventFacts&)> report_;
    Seen last_;
};

}  // namespace tesl::fleet
