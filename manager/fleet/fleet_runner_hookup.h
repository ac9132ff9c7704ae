// Joins the fleet link to a host that offers periodic tasks, stop hooks and its power-event
// fan-out (the unit services' host, for the headless runner and the desktop program alike):
// every 500 ms the monitor's snapshot and countdown are observed on the host's thread, every
// power event is forwarded there, and the link is stopped with the host.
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

// The forwarder goes first, so no event reaches a link that is gone.
struct AttachedFleetLink {
    std::unique_ptr<FleetLink> link;
    std::unique_ptr<PowerEventForwarder> events;
};

// settings: the loaded file (nothing: the link is off). address(): the unit's own address.
// health: the packs' health figures (nothing: none are published); fccUnder(): the host's
// "iFCCUnder", read on the host's thread.
template <typename Host>
AttachedFleetLink AttachFleetLink(Host& host, const std::optional<FleetSettings>& settings,
                                  Clock& clock, std::function<std::string()> address,
                                  std::function<void(const std::string&)> log,
                                  PublisherTimings timings = {}, HealthSource health = nullptr,
                                  std::function<std::int32_t()> fccUnder = nullptr) {
    AttachedFleetLink attached;
    if (!settings)
        return attached;
    attached.link = std::make_unique<FleetLink>(*settings, clock, timings, std::move(log));
    FleetLink* link = attached.link.get();
    if (fccUnder)
        link->SetFccUnderPercent(fccUnder());
    link->SetHealthSource(std::move(health));
    link->Start();
    attached.events = std::make_unique<PowerEventForwarder>(*link);
    PowerEventForwarder* forwarder = attached.events.get();
    host.Events().Add(forwarder);
    host.AddPeriodicTask(kObservePeriod, [link, &host, address = std::move(address),
                                          fccUnder = std::move(fccUnder)] {
        if (fccUnder)
            link->SetFccUnderPercent(fccUnder());
        const auto& snapshot = host.Snapshot();
        const auto& countdown = host.Countdown();
        link->Observe(snapshot, {countdown.IsOpen(), countdown.Remaining()},
                      address ? address() : std::string(), host.Monitor().Link());
    });
    host.AddStopHook([link, forwarder, &host] {
        host.Events().Remove(forwarder);
        link->Stop();
    });
    return attached;
}

}  // namespace tesl::fleet
