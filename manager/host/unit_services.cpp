#include "manager/host/unit_services.h"

#include "manager/remote/lan_runner_hookup.h"
#include "platform/data_protection.h"

namespace tesl {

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

    services->fleet = fleet::AttachFleetLink(host, options.fleet, services->clock, address,
                                             [&host](const std::string& line) { host.Log(line); });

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
