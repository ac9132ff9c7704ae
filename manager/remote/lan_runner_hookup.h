// Joins the LAN exchange to a host loop that offers periodic tasks, status-line suffixes and
// stop hooks (the headless runner does): the 2-second status send from the host's snapshot on
// the host's thread, the peers heard on the status line, and the receiver stopped with the
// host. Header-only, so the exchange does not depend on the host's library.
#pragma once

#include <memory>
#include <utility>

#include "manager/remote/lan_exchange.h"

namespace tesl::remote {

// The returned exchange must outlive the host's timers; keep it until the host has stopped.
// Switched off (TESL_LAN=off), nothing is attached and no socket is opened.
template <typename Host>
std::unique_ptr<LanExchange> AttachLanExchange(Host& host,
                                               LanServices services = SystemLanServices(),
                                               bool switchedOn = LanExchangeSwitchedOn()) {
    auto lan = std::make_unique<LanExchange>(std::move(services), switchedOn);
    lan->Start();
    if (!lan->SwitchedOn()) {
        return lan;
    }
    LanExchange* exchange = lan.get();
    host.AddPeriodicTask(kStatusSendPeriod,
                         [exchange, &host] { exchange->SendStatusOnce(host.Snapshot()); });
    host.AddStatusSuffix([exchange] { return exchange->PeersSummary(); });
    host.AddStopHook([exchange] { exchange->Stop(); });
    return lan;
}

}  // namespace tesl::remote
