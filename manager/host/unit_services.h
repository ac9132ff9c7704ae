// The one place where the unit's services join its battery monitor, for both hosts: the alert
// mail job (the monitor's mail starter), the LAN status exchange (the 2-second send of the
// monitor's snapshot, the receiver thread, the peers on the status line) and the fleet link
// (its status from the monitor every 500 ms, its events from the host's power-event fan-out)
// and the battery history's recorder (an observer of the monitor and of the power events).
// Every service runs its work on the host's loop or its own thread, never in a window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "manager/core/app_settings.h"
#include "manager/core/clock.h"
#include "manager/core/service_host.h"
#include "manager/fleet/fleet_runner_hookup.h"
#include "manager/fleet/fleet_settings.h"
#include "manager/history/history_recorder.h"
#include "manager/mail/alert_mail_job.h"
#include "manager/remote/lan_exchange.h"

namespace tesl {

struct UnitServiceOptions {
    // A failed mail: into the host's log (headless) instead of the "Email Send Error" box.
    bool mailErrorsToLog = false;
    // The fleet link's broker (nothing: the link is off).
    std::optional<fleet::FleetSettings> fleet;
    // The battery history's recorder (nothing: none; TESL_HISTORY=off gives nothing).
    std::optional<history::RecorderOptions> history;
};

// Owns the services; destroyed after the host has stopped. Members go in reverse order: a
// running mail job is waited for before the exchange (whose address it copied at its start)
// goes away; the fleet link, stopped with the host, goes last.
struct UnitServices {
    SystemClock clock;
    fleet::AttachedFleetLink fleet;
    std::unique_ptr<remote::LanExchange> lan;
    std::unique_ptr<mail::AlertMailJob> mail;
    // Stopped by the host's stop hook (its last rows, the writer's end), first to go.
    std::unique_ptr<history::HistoryRecorder> history;
};

std::unique_ptr<UnitServices> AttachUnitServices(ServiceHost& host, const AppSettings& settings,
                                                 UnitServiceOptions options);

// The recorder's options from the environment (TESL_HISTORY, TESL_HISTORY_PERIOD); nothing when
// recording is off.
std::optional<history::RecorderOptions> HistoryOptionsFromEnvironment();

// The health figures of the pack line seen last in each slot of the battery history at that
// path (read-only; nothing where the history has none or cannot be opened).
fleet::PackHealthSet ReadFleetHealth(const std::string& historyPath, std::int32_t fccUnderPercent);

// Fleet.ini's broker; a file that names one badly is said in the host's log and leaves it off.
std::optional<fleet::FleetSettings> LoadFleetSettingsFor(ServiceHost& host);

}  // namespace tesl
