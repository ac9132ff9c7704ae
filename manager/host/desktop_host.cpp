/*
 * Builds the attachers that hang the unit's services on the desktop engine, then runs the desktop
 * program with the one that loads the fleet settings; both attachers end in Attach, which returns
 * the services as plain pointers plus their owner.
 */
#include "manager/host/desktop_host.h"

#include <memory>

#include "manager/desktop/tesl_app.h"
#include "manager/host/unit_services.h"

namespace tesl {
namespace {

AttachedUnitServices Attach(ServiceHost& host, const AppSettings& settings,
                            std::optional<fleet::FleetSettings> fleet) {
    UnitServiceOptions options;
    options.fleet = std::move(fleet);
    options.history = HistoryOptionsFromEnvironment();
    std::shared_ptr<UnitServices> services = AttachUnitServices(host, settings, std::move(options));
    AttachedUnitServices attached;
    attached.mail = services->mail.get();
    attached.lan = services->lan.get();
    attached.fleet = services->fleet.link.get();
    // The pointers above are read out of `services` first: after this move it is null, and from
    // then on `owner` keeps the services alive.
    attached.owner = std::move(services);
    return attached;
}

}  // namespace

ServiceAttacher DesktopServiceAttacher(std::optional<fleet::FleetSettings> fleet) {
    return [fleet](ServiceHost& host, const AppSettings& settings) {
        return Attach(host, settings, fleet);
    };
}

ServiceAttacher DesktopServiceAttacherFromFile() {
    return [](ServiceHost& host, const AppSettings& settings) {
        return Attach(host, settings, LoadFleetSettingsFor(host));
    };
}

int RunDesktopHost(int argc, char** argv, const std::string& programPath) {
    return RunDesktop(argc, argv, programPath, DesktopServiceAttacherFromFile());
}

}  // namespace tesl
