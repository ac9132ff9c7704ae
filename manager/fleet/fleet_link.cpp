#include "manager/fleet/fleet_link.h"

namespace tesl::fleet {

FleetLink::FleetLink(FleetSettings settings, Clock& clock, PublisherTimings timings,
                     std::function<void(const std::string&)> log)
    : settings_(settings),
      clock_(clock),
      publisher_(
          std::move(settings),
          [this] { return OfflineStatusJson(settings_.unit, clock_.NowSeconds()); }, timings,
          std::move(log)) {}

void FleetLink::Observe(const BatterySnapshot& snapshot, const CountdownView& countdown,
                        const std::string& address) {
    if (stopped_)
        return;
    UnitStatus status =
        StatusFromSnapshot(snapshot, countdown, settings_.unit, address, clock_.NowSeconds());
    const bool due = !lastQueued_ || !SameView(*lastQueued_, status) ||
                     status.time - lastQueued_->time >= kStatusHeartbeat.count() ||
                     status.time < lastQueued_->time;  // the clock was set back
    if (!due)
        return;
    publisher_.PublishStatus(StatusJson(status));
    lastQueued_ = std::move(status);
    ++statusesQueued_;
}

void FleetLink::Report(FleetEvent event, const EventFacts& facts) {
    if (stopped_)
        return;
    publisher_.PublishEvent(EventJson(settings_.unit, clock_.NowSeconds(), event, facts));
}

void FleetLink::Stop() {
    if (stopped_)
        return;
    stopped_ = true;
    publisher_.Stop(OfflineStatusJson(settings_.unit, clock_.NowSeconds()));
}

void PowerEventWatcher::Observe(const Seen& now) {
    const EventFacts facts{now.totalPercent, now.externalPower, std::nullopt};
    if (now.lowPower != last_.lowPower)
        report_(now.lowPower ? FleetEvent::LowPowerStarted : FleetEvent::LowPowerEnded, facts);
    if (now.countdownOpen && !last_.countdownOpen)
        report_(FleetEvent::CountdownOpened, facts);
    if (now.powerOffRequested && !last_.powerOffRequested)
        report_(FleetEvent::PowerOffRequested, facts);
    if (!now.countdownOpen && last_.countdownOpen) {
        report_(
            now.externalPower ? FleetEvent::CountdownClosedByMains : FleetEvent::CountdownCancelled,
            facts);
    }
    last_ = now;
}

}  // namespace tesl::fleet
