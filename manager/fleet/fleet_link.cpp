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
                        const std::string& address, EcLink ec) {
    if (stopped_)
        return;
    latestTotalPercent_ = snapshot.totalPercent;
    latestExternalPower_ = snapshot.externalPower;
    UnitStatus status =
        StatusFromSnapshot(snapshot, countdown, settings_.unit, address, clock_.NowSeconds(), ec);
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
    stopped_ = true;
    publisher_.Stop(OfflineStatusJson(settings_.unit, clock_.NowSeconds()));
}

void PowerEventForwarder::Raise(PowerEvent event, std::string_view detail) {
    link_.Report(FleetEventFor(event), std::string(detail), PowerOffAcceptedFor(event));
}

}  // namespace tesl::fleet
