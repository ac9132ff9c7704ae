#include "manager/core/headless/headless_extensions.h"

#include <string>

#include "manager/mail/alert_mail_job.h"
#include "manager/remote/lan_runner_hookup.h"

namespace tesl {
namespace {

// The mail job and the LAN exchange of a headless unit. Members are destroyed in reverse
// order: a running mail job is waited for before the exchange (whose address it copied at its
// start) goes away.
struct WiredExtensions final : HeadlessExtensions {
    std::unique_ptr<remote::LanExchange> lan;
    std::unique_ptr<mail::AlertMailJob> mail;
};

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
    return wired;
}

}  // namespace tesl
