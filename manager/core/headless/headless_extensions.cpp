#include "manager/core/headless/headless_extensions.h"

#include <string>

#include "manager/core/clock.h"
#include "manager/fleet/fleet_runner_hookup.h"
#include "manager/fleet/fleet_settings.h"
#include "manager/mail/alert_mail_job.h"
#include "manager/remote/lan_runner_hookup.h"
#include "platform/data_protection.h"

namespace tesl {
namespace {

// The mail job, the LAN exchange and the fleet link of a headless unit. Members are destroyed
// in reverse order: a running mail job is waited for before the exchange (whose address it
// copied at its start) goes away; the fleet link, stopped with the runner, goes last.
struct WiredExtensions final : HeadlessExtensions {
    SystemClock clock;
    fleet::AttachedFleetLink fleet;
    std::unique_ptr<remote::LanExchange> lan;
    std::unique_ptr<mail::AlertMailJob> mail;
};

// Off unless Fleet.ini names a broker; a file that names one badly is reported and ignored.
std::optional<fleet::FleetSettings> LoadFleetSettingsFor(HeadlessRunner& runner) {
    platform::UserKeyDataProtection protection;
    fleet::FleetSettingsLoad load = fleet::LoadFleetSettings(protection);
    if (!load.problem.empty())
        runner.PrintLine("Fleet: " + load.problem + "; the fleet link is off");
    return std::move(load.settings);
}

}  // namespace

std::unique_ptr<HeadlessExtensions> WireHeadlessExtensions(HeadlessRunner& runner,
                                                           const AppSettings& settings) {
    auto wired = std::make_unique<WiredExtensions>();

    // Switched off with TESL_LAN=off: no socket, no sends; the own address is still known.
    wired->lan = remote::AttachLanExchange(runner);
    const remote::LanExchange* lan = wired->lan.get();

    // The job copies the settings and the address on this thread when it starts.
    wired->mail = std::make_unique<mail::AlertMailJob>(
        runner.Snapshot(), [&settings] { return settings; },
        [lan] { return lan->LocalAddressText(); });
    // Without a display the operator reads the failure on the status output.
    wired->mail->SetErrorSink([&runner](const std::string& text) {
        runner.PrintLine(std::string(mail::kMailErrorCaption) + ": " + text);
    });
    runner.SetMailStarter(wired->mail.get());

    wired->fleet = fleet::AttachFleetLink(
        runner, LoadFleetSettingsFor(runner), wired->clock,
        [lan] { return lan->LocalAddressText(); },
        [&runner](const std::string& line) { runner.PrintLine(line); });
    return wired;
}

}  // namespace tesl
