// The fleet link of one unit, as its host uses it on the host's own thread: Observe() from a
// timer (every 500 ms) publishes the status when something a person would see has changed and
// at least once a minute; Report() publishes a power event (the monitor's, through a
// PowerEventForwarder in the host's event fan-out). Neither waits for the broker: both only queue
// for the publisher thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
// Reads the health figures of the packs in the slots now (the unit's battery history, on the
// publisher thread: it may take a while); the "iFCCUnder" limit the crossing dates are for.
// The link reads them at the start, every PublisherTimings::healthPeriod (an hour) and soon
// after a pack came or went.
using HealthSource = std::function<PackHealthSet(std::int32_t fccUnderPercent)>;

class FleetLink {
  public:
    FleetLink(FleetSettings settings, Clock& clock, PublisherTimings timings = {},
              std::function<void(const std::string&)> log = nullptr);

    // Before Start(): where the packs' health figures come from (none: the statuses carry
    // none and no health message is published).
    void SetHealthSource(HealthSource source);
    // The host's "iFCCUnder" (host thread); the next health reading uses it.
    void SetFccUnderPercent(std::int32_t percent) { fccUnder_ = percent; }

    void Start();
    void Observe(const BatterySnapshot& snapshot, const CountdownView& countdown,
                 const std::string& address, EcLink ec = EcLink::Live);
    // Safe from any thread; the event carries the charge and the power of the latest status.
    void Report(FleetEvent event, std::string detail = {},
                std::optional<bool> powerOffAccepted = std::nullopt);
    // The offline status, then a clean disconnect; bounded.
    void Stop();

    const FleetPublisher& Publisher() const { return publisher_; }
    std::uint64_t StatusesQueued() const { return statusesQueued_; }
    // The figures read last (any thread).
    PackHealthSet Health() const;

  private:
    void RefreshHealth();  // the publisher thread

    FleetSettings settings_;
    Clock& clock_;
    FleetPublisher publisher_;
    std::optional<UnitStatus> lastQueued_;
    std::uint64_t statusesQueued_ = 0;
    std::atomic<std::int32_t> latestTotalPercent_{0};
    std::atomic<bool> latestExternalPower_{false};
    std::atomic<bool> stopped_{false};
    HealthSource healthSource_;
    std::atomic<std::int32_t> fccUnder_{50};
    std::array<bool, 3> observedPresent_{};  // the host's thread
    bool observedOnce_ = false;
    mutable std::mutex healthMutex_;
    PackHealthSet health_{};
    std::int32_t healthFccUnder_ = 0;  // the limit health_ was read for
    bool healthFresh_ = false;         // read, not yet published
};

// Forwards the monitor's power events to a fleet link. A sink of the host's event fan-out, so
// Report() runs on the host's thread, where the events are raised.
class PowerEventForwarder final : public PowerEventSink {
  public:
    explicit PowerEventForwarder(FleetLink& link) : link_(link) {}
    void Raise(PowerEvent event, std::string_view detail) override;

  private:
    FleetLink& link_;
};

}  // namespace tesl::fleet
