// Joins the fleet link to a host loop that offers periodic tasks and stop hooks (the headless
// runner does, and the desktop program's page host): every 500 ms the host's snapshot and
// countdown are observed on the host's thread, and the link is stopped with the host.
// Header-only, so the fleet link does not depend on the host's library.
//
// Off unless Fleet.ini names a broker: then nothing is attached and no thread is started.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "manager/fleet/fleet_link.h"
#include "manager/fleet/fleet_settings.h"

namespace tesl::fleet {

struct AttachedFleetLink {
    std::unique_ptr<FleetLink> link;
    std::unique_ptr<PowerEventWatcher> watcher;
};

// settings: the loaded file (nothing: the link is off). address(): the unit's own address.
template <typename Host>
AttachedFleetLink AttachFleetLink(Host& host, const std::optional<FleetSettings>& settings,
                                  Clock& clock, std::function<std::string()> address,
                                  std::function<void(const std::string&)> log,
                                  PublisherTimings timings = {}) {
    AttachedFleetLink attached;
    if (!settings)
        return attached;
    attached.link = std::make_unique<FleetLink>(*settings, clock, timings, std::move(log));
    FleetLink* link = attached.link.get();
    attached.watcher = std::make_unique<PowerEventWatcher>(
        [link](FleetEvent event, const EventFacts& facts) { link->Report(event, facts); });
    PowerEventWatcher* watcher = attached.watcher.get();
    link->Start();
    host.AddPeriodicTask(kObservePeriod, [link, watcher, &host, address = std::move(address)] {
        const auto& snapshot = host.Snapshot();
        const auto& countdown = host.Countdown();
        watcher->Observe({snapshot.lowPower, countdown.IsOpen(), countdown.PowerOffRequested(),
                          snapshot.externalPower, snapshot.totalPercent});
        link->Observe(snapshot, {countdown.IsOpen(), countdown.Remaining()},
                      address ? address() : std::string());
    });
    host.AddStopHook([link] { link->Stop(); });
    return attached;
}

}  // namespace tesl::fleet
