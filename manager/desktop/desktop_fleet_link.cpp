/*
 * Hosts the fleet link for the battery page: the constructor passes this object to
 * AttachFleetLink, and the periodic tasks and stop hooks handed back are kept here. Each task gets
 * its own running QTimer. Destruction stops the timers before it runs the hooks, so no task fires
 * once a hook has run.
 */
#include "manager/desktop/desktop_fleet_link.h"

#include <iostream>

#include "platform/data_protection.h"

namespace tesl {

DesktopFleetLink::DesktopFleetLink(CBatteryMonitorDlg& page,
                                   const std::optional<fleet::FleetSettings>& settings,
                                   std::function<std::string()> address)
    : page_(page) {
    // attached_ is declared last, so the timers, hooks and clock already exist during this call
    // and outlive it.
    attached_ = fleet::AttachFleetLink(
        *this, settings, clock_, std::move(address),
        [](const std::string& line) { std::cerr << "tesl: " << line << "\n"; });
}

DesktopFleetLink::~DesktopFleetLink() {
    for (auto& timer : timers_)
        timer->stop();
    for (auto& hook : stopHooks_)
        hook();
}

void DesktopFleetLink::AddPeriodicTask(std::chrono::milliseconds period,
                                       std::function<void()> task) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(period);
    QObject::connect(timer.get(), &QTimer::timeout, std::move(task));
    timer->start();
    timers_.push_back(std::move(timer));
}

void DesktopFleetLink::AddStopHook(std::function<void()> hook) {
    stopHooks_.push_back(std::move(hook));
}

std::optional<fleet::FleetSettings> LoadDesktopFleetSettings() {
    platform::UserKeyDataProtection protection;
    fleet::FleetSettingsLoad load = fleet::LoadFleetSettings(protection);
    if (!load.problem.empty())
        std::cerr << "tesl: Fleet: " << load.problem << "; the fleet link is off\n";
    // An unsealable password is only reported; the settings are still returned as loaded.
    if (load.passwordUnsealable)
        std::cerr << "tesl: Fleet: " << load.path << ": " << fleet::kFleetPasswordUnsealableText
                  << "\n";
    return std::move(load.settings);
}

}  // namespace tesl
