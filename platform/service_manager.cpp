/*
 * Forwards the Win32-style service calls, one to one, to the current ServiceManagerBackend: the
 * installed one, or the built-in service database while the pointer is null.
 */
#include "platform/service_manager.h"

#include <atomic>

#include "platform/service_database.h"

namespace platform {
namespace {

std::atomic<ServiceManagerBackend*> g_backend{nullptr};

// The pointer is read afresh on each call, so a handle opened before SetServiceManagerBackend
// would reach the new backend afterwards; swap backends only while no handles are open.
ServiceManagerBackend& Backend() {
    ServiceManagerBackend* installed = g_backend.load();
    return installed != nullptr ? *installed : BuiltInServiceDatabase();
}

}  // namespace

ServiceHandle OpenSCManager(std::uint32_t desiredAccess) {
    return Backend().OpenSCManager(desiredAccess);
}
ServiceHandle OpenService(ServiceHandle manager, const std::string& name,
                          std::uint32_t desiredAccess) {
    return Backend().OpenService(manager, name, desiredAccess);
}
ServiceHandle CreateService(ServiceHandle manager, const ServiceConfig& config) {
    return Backend().CreateService(manager, config);
}
bool StartService(ServiceHandle service) {
    return Backend().StartService(service);
}
bool StopService(ServiceHandle service) {
    return Backend().StopService(service);
}
bool CloseServiceHandle(ServiceHandle handle) {
    return Backend().CloseServiceHandle(handle);
}

ServiceManagerBackend* SetServiceManagerBackend(ServiceManagerBackend* backend) {
    return g_backend.exchange(backend);
}

}  // namespace platform
