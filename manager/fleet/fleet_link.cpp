/*
 * Turns the host's snapshots and power events into messages for the publisher. Observe builds a
 * status and queues it when it differs from the last queued one or the heartbeat is due; Report
 * adds the latest charge and power state to an event. Health figures take a second path: a
 * publisher job reads them into fields guarded by healthMutex_, and the next Observe picks them
 * up. Stop ends both paths with an offline status.
 */
#include "manager/fleet/fleet_link.h"

#include <utility>

namespace tesl::fleet {

// The settings are copied into settings_ before the parameter is moved into the publisher, so
// settings_ must stay declared ahead of publisher_. The offline callback reads the clock when
// called, not here.
FleetLink::FleetLink(FleetSettings settings, Clock& clock, PublisherTimings timings,
                     std::function<void(const std::string&)> log)
    : settings_(settings),
      clock_(clock),
      publisher_(
          std::move(settings),
          [this] { return OfflineStatusJson(settings_.unit, clock_.NowSeconds()); }, timings,
          std::move(log)) {}

void FleetLink::SetHealthSource(HealthSource source) {
    healthSource_ = std::move(source);
    if (healthSource_)
        publisher_.SetPeriodicJob(publisher_.Timings().healthPeriod, [this] { RefreshHealth(); });
}

void FleetLink::Start() {
    publisher_.Start();
}

PackHealthSet FleetLink::Health() const {
    std::lock_guard lock(healthMutex_);
    return health_;
}

// The figures are read here, on the publisher thread; the host's next Observe() puts them in
// the status and publishes the health message, with the packs it sees then.
void FleetLink::RefreshHealth() {
    // Read once, so that the figures and the limit stored with them belong together. The source
    // runs before the lock is taken, so a slow read does not hold up Health() or Observe().
    const std::int32_t fccUnder = fccUnder_;
    PackHealthSet health = healthSource_(fccUnder);
    std::lock_guard lock(healthMutex_);
    health_ = health;
    healthFccUnder_ = fccUnder;
    healthFresh_ = true;
}

void FleetLink::Observe(const BatterySnapshot& snapshot, const CountdownView& countdown,
                        const std::string& address, EcLink ec) {
    if (stopped_)
        return;
    // Kept for Report, which gets no snapshot of its own.
    latestTotalPercent_ = snapshot.totalPercent;
    latestExternalPower_ = snapshot.externalPower;
    UnitStatus status =
        StatusFromSnapshot(snapshot, countdown, settings_.unit, address, clock_.NowSeconds(), ec);
    if (healthSource_) {
        std::array<bool, 3> present{};
        for (std::size_t i = 0; i < present.size(); ++i)
            present[i] = snapshot.packs[i].present;
        // The packs first seen, or a pack that came or went: the figures are read again once
        // the history has written their lines.
        if (!observedOnce_) {
            publisher_.RunJobSoon(publisher_.Timings().healthAfterPackChange);
        } else if (present != observedPresent_) {
            {
                // A pack that arrived shows no figures until its own are read.
                std::lock_guard lock(healthMutex_);
                for (std::size_t i = 0; i < present.size(); ++i) {
                    if (present[i] && !observedPresent_[i])
                        health_[i].reset();
                }
            }
            publisher_.RunJobSoon(publisher_.Timings().healthAfterPackChange);
        }
        observedPresent_ = present;
        observedOnce_ = true;
        PackHealthSet health;
        bool fresh = false;
        std::int32_t fccUnder = 0;
        {
            std::lock_guard lock(healthMutex_);
            health = health_;
            fccUnder = healthFccUnder_;
            // Taking the flag under the same lock as the figures publishes each refresh at most
            // once.
            fresh = std::exchange(healthFresh_, false);
        }
        // A pack that is gone shows no figures, even if health_ still holds its old ones.
        for (std::size_t i = 0; i < present.size(); ++i)
            status.packs[i].health = present[i] ? health[i] : std::nullopt;
        if (fresh) {
            publisher_.PublishHealth(
                HealthJson(settings_.unit, status.time, fccUnder, present, health));
        }
    }
    // The age counts from the last queued status, not the last observed one. If that was at 1000
    // and the clock now says 900, the age of -100 would hold back the heartbeat, hence the last
    // test.
    const bool due = !lastQueued_ || !SameView(*lastQueued_, status) ||
                     status.time - lastQueued_->time >= kStatusHeartbeat.count() ||
                     status.time < lastQueued_->time;  // the clock was set back
    if (!due)
        return;
    publisher_.PublishStatus(StatusJson(status));
    lastQueued_ = std::move(status);
    ++statusesQueued_;
}

void FleetLink::Report(FleetEvent event, std::string detail, std::optional<bool> powerOffAccepted) {
    if (stopped_)
        return;
    const EventFacts facts{latestTotalPercent_, latestExternalPower_, std::move(detail),
                           powerOffAccepted};
    publisher_.PublishEvent(EventJson(settings_.unit, clock_.NowSeconds(), event, facts));
}

void FleetLink::Stop() {
    if (stopped_)
        return;
    // Set first, so that later calls of Observe, Report or Stop return at once and queue nothing
    // behind the offline status.
    stopped_ = true;
    publisher_.Stop(OfflineStatusJson(settings_.unit, clock_.NowSeconds()));
}

void PowerEventForwarder::Raise(PowerEvent event, std::string_view detail) {
    link_.Report(FleetEventFor(event), std::string(detail), PowerOffAcceptedFor(event));
}

}  // namespace tesl::fleet
