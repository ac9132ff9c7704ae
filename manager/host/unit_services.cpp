#include "manager/host/unit_services.h"

#include "manager/history/health_figures.h"
#include "manager/history/history_store.h"
#include "manager/remote/lan_runner_hookup.h"
#include "platform/data_protection.h"

namespace tesl {
namespace {

std::optional<fleet::PackHealth> FleetHealthOf(const history::HealthFigures& figures) {
    fleet::PackHealth health;
    health.capacityPercent = figures.capacityPercent;
    health.fadePer100Cycles = figures.fadePer100Cycles;
    health.fadePerMonth = figures.fadePerMonth;
    health.crossesFccUnderAt = figures.crossesFccUnderAt;
    health.alreadyUnderFccUnder = figures.alreadyUnderFccUnder;
    health.cyclesPerMonth = figures.cyclesPerMonth;
    health.hoursAbove45C = figures.hoursAbove45C;
    if (health == fleet::PackHealth{})
        return std::nullopt;  // the history knows nothing of the pack yet
    return health;
}

}  // namespace

fleet::PackHealthSet ReadFleetHealth(const std::string& historyPath, std::int32_t fccUnderPercent) {
    fleet::PackHealthSet health{};
    history::HistoryStore::Opened opened =
        history::HistoryStore::Open(historyPath, history::OpenMode::ReadOnly);
    if (!opened.store)
        return health;
    // The line of each slot seen last: the pack in it now (or the last one it held).
    std::array<std::optional<history::PackLine>, 3> latest;
    for (const history::PackLine& line : opened.store->Lines()) {
        auto& slot = latest[static_cast<std::size_t>(line.slot)];
        if (!slot || line.lastSeen > slot->lastSeen ||
            (line.lastSeen == slot->lastSeen && line.id > slot->id))
            slot = line;
    }
    for (std::size_t i = 0; i < latest.size(); ++i) {
        if (latest[i])
            health[i] =
                FleetHealthOf(history::HealthOfLine(*opened.store, latest[i]->id, fccUnderPercent));
    }
    return health;
}

std::optional<fleet::FleetSettings> LoadFleetSettingsFor(ServiceHost& host) {
    platform::UserKeyDataProtection protection;
    fleet::FleetSettingsLoad load = fleet::LoadFleetSettings(protection);
    if (!load.problem.empty())
        host.Log("Fleet: " + load.problem + "; the fleet link is off");
    // Both hosts say it: the status output headless, standard error on the desktop.
    if (load.passwordUnsealable)
        host.Log("Fleet: " + load.path + ": " + fleet::kFleetPasswordUnsealableText);
    return std::move(load.settings);
}

std::optional<history::RecorderOptions> HistoryOptionsFromEnvironment() {
    bool enabled = true;
    history::RecorderOptions options = history::RecorderOptionsFromEnvironment(&enabled);
    if (!enabled)
        return std::nullopt;
    return options;
}

std::unique_ptr<UnitServices> AttachUnitServices(ServiceHost& host, const AppSettings& settings,
                                                 UnitServiceOptions options) {
    auto services = std::make_unique<UnitServices>();

    // Switched off with TESL_LAN=off: no socket, no sends; the own address is still known.
    services->lan = remote::AttachLanExchange(host);
    const remote::LanExchange* lan = services->lan.get();
    const std::function<std::string()> address = [lan] { return lan->LocalAddressText(); };

    // The job copies the settings and the address on the loop's thread when it starts.
    services->mail =
        std::make_unique<mail::AlertMailJob>([&settings] { return settings; }, address);
    if (options.mailErrorsToLog) {
        // Without a display the operator reads the failure on the status output.
        services->mail->SetErrorSink([&host](const std::string& text) {
            host.Log(std::string(mail::kMailErrorCaption) + ": " + text);
        });
    }
    host.Monitor().SetMailStarter(services->mail.get());

    // The packs' health in the fleet comes from the history the recorder below writes.
    fleet::HealthSource health;
    if (options.history) {
        health = [path = options.history->path](std::int32_t fccUnder) {
            return ReadFleetHealth(path, fccUnder);
        };
    }
    services->fleet = fleet::AttachFleetLink(
        host, options.fleet, services->clock, address,
        [&host](const std::string& line) { host.Log(line); }, {}, std::move(health),
        [&settings] { return settings.iFCCUnder; });

    if (options.history) {
        services->history = std::make_unique<history::HistoryRecorder>(
            host.Monitor(), services->clock, *options.history,
            [&host](const std::string& line) { host.Log(line); });
        history::HistoryRecorder* recorder = services->history.get();
        host.Monitor().AddObserver(recorder);
        host.Events().Add(recorder);
        host.AddStopHook([recorder, &host] {
            host.Events().Remove(recorder);
            host.Monitor().RemoveObserver(recorder);
            recorder->Stop();
        });
    }
    return services;
}

}  // namespace tesl
