#include "manager/host/desktop_host.h"

#include <memory>

#include "manager/desktop/tesl_app.h"
#include "manager/host/unit_services.h"

namespace tesl {
namespace {

AttachedUnitServices Attach(ServiceHost& host, const AppSettings& settings,
                            std::function<std::string()> address,
                            std::optional<fleet::FleetSettings> fleet) {
    UnitServiceOptions options;
    options.lan = false;
    options.address = std::move(address);
    options.fleet = std::move(fleet);
    std::shared_ptr<UnitServices> services = AttachUnitServices(host, settings, std::move(options));
    AttachedUnitServices attached;
    attached.mail = services->mail.get();
    attached.fleet = services->fleet.link.get();
    attached.owner = std::move(services);
    return attached;
}

}  // namespace

ServiceAttacher DesktopServiceAttacher(std::optional<fleet::FleetSettings> fleet) {
    return [fleet](ServiceHost& host, const AppSettings& settings,
                   std::function<std::string()> address) {
        return Attach(host, settings, std::move(address), fleet);
    };
}

ServiceAttacher DesktopServiceAttacherFromFile() {
    return
        [](ServiceHost& host, const AppSettings& settings, std::function<std::string()> address) {
            return Attach(host, settings, std::move(address), LoadFleetSettingsFor(host));
        };
}

int RunDesktopHost(int argc, char** argv, const std::string& programPath) {
    return RunDesktop(argc, argv, programPath, DesktopServiceAttacherFromFile());
}

}  // namespace tesl
