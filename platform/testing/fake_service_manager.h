// Test double for the service-manager layer: a scripted service control manager that records
// every call. Installs itself for its lifetime.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/service_manager.h"
#include "platform/win32_errors.h"

namespace platform::testing {

// Keeps the handles it has issued in a set, so a closed or unknown one is refused. A call is
// recorded first, then its handle is checked, then the scripted error applies, so refused calls
// also show in Calls().
class FakeServiceManager final : public ServiceManagerBackend {
  public:
    // Keeps the backend that was active so that the destructor can put it back; nested instances
    // must therefore be destroyed in reverse order.
    FakeServiceManager() { previous_ = SetServiceManagerBackend(this); }
    ~FakeServiceManager() override { SetServiceManagerBackend(previous_); }
    FakeServiceManager(const FakeServiceManager&) = delete;
    FakeServiceManager& operator=(const FakeServiceManager&) = delete;

    // The script. Zero means the call succeeds.
    std::uint32_t managerError = 0;
    std::deque<std::uint32_t> openServiceErrors;  // one per OpenService; then by `registered`
    bool registered = false;
    std::uint32_t createError = 0;
    std::uint32_t startError = 0;
    std::function<void()> onStarted;  // runs when a start succeeds (e.g. bring a device up)

    ServiceHandle OpenSCManager(std::uint32_t desiredAccess) override {
        Record("OpenSCManager " + std::to_string(desiredAccess));
        if (managerError != 0)
            return Refuse(managerError);
        return Issue();
    }
    ServiceHandle OpenService(ServiceHandle manager, const std::string& name,
                              std::uint32_t desiredAccess) override {
        Record("OpenService " + name + " " + std::to_string(desiredAccess));
        if (!IsOpen(manager))
            return Refuse(kErrorInvalidHandle);
        // With {5, 0} queued and registered true, the first open is refused with 5, the second
        // takes the 0 and goes on to the registered check, and the third finds the queue empty. An
        // invalid manager handle uses up no entry.
        if (!openServiceErrors.empty()) {
            const std::uint32_t error = openServiceErrors.front();
            openServiceErrors.pop_front();
            if (error != 0)
                return Refuse(error);
        }
        if (!registered)
            return Refuse(kErrorServiceDoesNotExist);
        return Issue();
    }
    ServiceHandle CreateService(ServiceHandle manager, const ServiceConfig& config) override {
        Record("CreateService " + config.name);
        if (!IsOpen(manager))
            return Refuse(kErrorInvalidHandle);
        if (createError != 0)
            return Refuse(createError);
        if (registered)
            return Refuse(kErrorServiceExists);
        // From here on OpenService can find the service, and a second CreateService is refused.
        registered = true;
        created = config;
        return Issue();
    }
    bool StartService(ServiceHandle service) override {
        Record("StartService");
        // Refuse sets the last error; comparing the handle it returns with 0 turns it into this
        // method's bool.
        if (!IsOpen(service))
            return Refuse(kErrorInvalidHandle) != 0;
        if (startError != 0)
            return Refuse(startError) != 0;
        // Runs with the mutex released, so the callback may call back into this object.
        if (onStarted)
            onStarted();
        return true;
    }
    bool StopService(ServiceHandle service) override {
        Record("StopService");
        return IsOpen(service);
    }
    bool CloseServiceHandle(ServiceHandle handle) override {
        Record("CloseServiceHandle");
        std::lock_guard lock(mutex_);
        // Erasing makes a second close of the same handle fail.
        if (open_.erase(handle) == 0) {
            SetLastError(kErrorInvalidHandle);
            return false;
        }
        return true;
    }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Drops to 0 once the code under test has closed every handle it was given.
    std::size_t OpenHandles() const {
        std::lock_guard lock(mutex_);
        return open_.size();
    }
    std::optional<ServiceConfig> created;

  private:
    void Record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    ServiceHandle Refuse(std::uint32_t error) {
        SetLastError(error);
        return kNoServiceHandle;
    }
    ServiceHandle Issue() {
        std::lock_guard lock(mutex_);
        // Numbers rise from 100 and are not reused, so a later open cannot make a closed handle
        // valid again.
        const ServiceHandle handle = next_++;
        open_.insert(handle);
        return handle;
    }
    bool IsOpen(ServiceHandle handle) const {
        std::lock_guard lock(mutex_);
        return open_.count(handle) != 0;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    // Manager and service handles share this set, so IsOpen tells open from closed but not one
    // kind from the other.
    std::set<ServiceHandle> open_;
    ServiceHandle next_ = 100;
    ServiceManagerBackend* previous_ = nullptr;
};

}  // namespace platform::testing
